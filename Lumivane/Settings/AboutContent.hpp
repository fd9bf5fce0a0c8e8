#pragma once
// What the "About" tab shows that is not layout: the version text, the credits (every library
// this build links, with the licence Debian's copyright file gives, and the statistics service),
// the privacy texts and the addresses its links open.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

struct AboutContent {
    struct Credit {
        std::string name;
        /// Its licence, or for the maker's own service the maker's name.
        std::string second;
        std::string address;
        bool operator==(const Credit&) const = default;
    };

    std::string productName = "Lumivane";
    std::optional<std::string> shortVersion;
    std::optional<std::string> buildVersion;
    /// The product website's home page; empty in a build configured without one.
    std::string website;
    /// The maker's contact address, without "mailto:".
    std::string contactMail;
    /// The statistics service's website (its credit's address).
    std::string statisticsWebsite;
    /// Whether this build can send usage statistics at all (it has an address and a key).
    bool statisticsAvailable = false;
    std::string maker = "Sarnwick";
    int year = 2026;

    /// "<short> (<build>)"; "<short>" alone when the build has no build number; an em dash for a
    /// missing short version.
    std::string versionText() const;
    std::vector<Credit> credits() const;

    /// The website's home, "/changelog", "/privacy" and "/terms" pages, and the mail link; an
    /// empty address where the build has none.
    QUrl home() const;
    QUrl changelog() const;
    QUrl privacy() const;
    QUrl terms() const;
    QUrl contact() const;

    /// An address from text, only when it is a valid absolute one (else empty, and nothing opens).
    static QUrl address(std::string_view text);

    static constexpr const char* statisticsText =
        "Sends which features you use, plus your Lumivane and operating system version, computer architecture, "
        "language and country, time zone, and a random per-install id that isn't tied to you or your hardware. "
        "Collected with our own service, Tallyhawk. Never shared with third parties.";
    static constexpr const char* logsStayBold = "Your logs never leave this computer.";
    static constexpr const char* logsStayRest =
        " No log lines, process names, subsystems, search queries, device names or file paths are ever sent — "
        "capture is yours alone.";
    static constexpr const char* noStatisticsText = "This build sends no usage statistics.";
    static constexpr const char* noUpdatesText = "Updates are not available in this build.";
};
