/*
 * Turns the build's values into the version text, the credits and the link addresses of the
 * "About" tab. An empty QUrl is the one sign for "no such link", and callers test for it before
 * offering or opening anything.
 */
#include "Settings/AboutContent.hpp"

std::string AboutContent::versionText() const {
    // A build without a build number shows its version alone, not an empty pair of parentheses.
    std::string text = shortVersion.value_or("—");
    // "2.1" with build "48" gives "2.1 (48)"; a missing short version with that build gives "—
    // (48)".
    if (buildVersion && !buildVersion->empty()) text += " (" + *buildVersion + ")";
    return text;
}

std::vector<AboutContent::Credit> AboutContent::credits() const {
    // The libraries the app links, their licences as Debian's copyright files name them
    // (the "Files: *" stanza), then the statistics service.
    return {
        {"Qt", "LGPL-3 or GPL-2", "https://www.qt.io"},
        {"SQLite", "public-domain", "https://sqlite.org"},
        {"OpenSSL", "Apache-2.0", "https://www.openssl.org"},
        {"Asio", "Boost", "https://think-async.com/Asio/"},
        {"nlohmann/json", "Expat", "https://github.com/nlohmann/json"},
        {"fmt", "Expat with embedded exception", "https://fmt.dev"},
        {"ICU", "MIT", "https://icu.unicode.org"},
        {"curl", "curl", "https://curl.se"},
        {"systemd", "LGPL-2.1+", "https://systemd.io"},
        {"Avahi", "LGPL-2+", "https://avahi.org"},
        {"libsecret", "LGPL-2.1+", "https://gitlab.gnome.org/GNOME/libsecret"},
        {"Tallyhawk", maker, statisticsWebsite},
    };
}

// Strict mode rejects malformed text instead of repairing it. A web address also needs a host; the
// rule is limited to http and https because a mail link has none.
QUrl AboutContent::address(std::string_view text) {
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return {};
    if ((url.scheme() == "https" || url.scheme() == "http") && url.host().isEmpty()) return {};
    return url;
}

namespace {

// The path starts with a slash, so it replaces any path the website has instead of extending it.
// Without a home page, resolving would leave a bare relative path, hence the early return.
QUrl page(const std::string& website, const char* path) {
    const QUrl home = AboutContent::address(website);
    if (home.isEmpty()) return {};
    return home.resolved(QUrl(path));
}

}  // namespace

QUrl AboutContent::home() const { return address(website); }
QUrl AboutContent::changelog() const { return page(website, "/changelog"); }
QUrl AboutContent::privacy() const { return page(website, "/privacy"); }
QUrl AboutContent::terms() const { return page(website, "/terms"); }
QUrl AboutContent::contact() const { return contactMail.empty() ? QUrl() : address("mailto:" + contactMail); }
