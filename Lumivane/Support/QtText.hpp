#pragma once
// The core's UTF-8 text (std::string, views, literals) as Qt's.
#include <QString>

#include <string_view>

inline QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
