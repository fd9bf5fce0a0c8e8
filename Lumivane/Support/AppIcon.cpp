#include "Support/AppIcon.hpp"

#include <QString>

// The resource lives in a static library: naming its initialiser keeps it linked in. Outside
// every namespace, since the initialiser is declared where the macro stands.
static void loadResource() { Q_INIT_RESOURCE(icon); }

namespace AppIcon {

QIcon icon() {
    static const bool loaded = (loadResource(), true);
    (void)loaded;
    return QIcon(QStringLiteral(":/icons/") + QString::fromLatin1(appId) + QStringLiteral(".svg"));
}

}  // namespace AppIcon
