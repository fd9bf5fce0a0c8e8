#pragma once
// The instance texts' suites read counts, sizes and times in en_US and in UTC, whatever the
// machine's own settings are.
#include <ctime>
#include <optional>

#include <QLocale>

#include "Instances/InstanceDirectory.hpp"
#include "Support/TestSupport.hpp"

namespace InstanceTextTesting {

/// en_US and UTC while it lives.
class PinnedLocale {
public:
    PinnedLocale() {
        zone_.emplace("TZ", std::string("UTC"));
        ::tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~PinnedLocale() {
        QLocale::setDefault(before_);
        zone_.reset();
        ::tzset();
    }
    PinnedLocale(const PinnedLocale&) = delete;
    PinnedLocale& operator=(const PinnedLocale&) = delete;

private:
    QLocale before_;
    std::optional<TestSupport::ScopedEnv> zone_;
};

/// 2026-12-16 16:08:40 UTC.
constexpr double afternoon = 1797437320;

/// A status with every field the texts read set to something plain.
inline InstanceStatus statusAt(double startedAt) {
    InstanceStatus s;
    s.name = "Lumivane 0000000A";
    s.machine = "studio";
    s.startedAt = startedAt;
    s.hostApp = "Cursor";
    s.projectFolder = "/home/me/shop";
    s.source = "console";
    s.capturing = true;
    s.rows = 12345;
    s.toolVersion = "1.4.0";
    s.protocolVersion = 1;
    return s;
}

}  // namespace InstanceTextTesting
