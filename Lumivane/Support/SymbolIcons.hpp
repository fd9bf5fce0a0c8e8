#pragma once
// The symbol names the views use (the names of Apple's symbol set, as the Parts and the source
// descriptors give them) mapped to icons of the freedesktop theme (Adwaita on Debian), or, where
// the theme has nothing that shows the thing (curly braces, a function, a processor), to small
// drawings of our own in the app's resources (names starting "lumivane-").
#include <optional>
#include <string_view>
#include <vector>

class QColor;
class QIcon;
class QPixmap;
class QString;

namespace SymbolIcons {

struct Entry {
    std::string_view symbol;
    std::string_view themeName;
};

/// Names starting with this are our own drawings, not theme icons.
inline constexpr const char* bundledPrefix = "lumivane-";

/// Every known symbol with its theme icon name, sorted by symbol.
const std::vector<Entry>& table();

/// The theme icon name for `symbol`; no value for an unknown symbol.
std::optional<std::string_view> themeName(std::string_view symbol);

/// The resource path of our own drawing of that name; empty for a theme icon's name.
QString bundledPath(const QString& name);

/// The symbol as an icon drawn in the application palette's text colour of the moment (fainter
/// when disabled, in the style's own look when selected or active), so it follows a switch
/// between light and dark without being set again; a null icon for an unknown symbol.
QIcon icon(std::string_view symbol);

/// The symbol's icon at `size` pixels with its shape painted in `colour` (symbolic icons come
/// in one colour); a null pixmap for an unknown symbol.
QPixmap tinted(std::string_view symbol, int size, const QColor& colour);

}  // namespace SymbolIcons
