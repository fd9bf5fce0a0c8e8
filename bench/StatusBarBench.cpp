// App: the status bar's update on every poll of a busy store.
// 10,000 status updates of a live window over a store of 1,000,000 rows whose size and counts
// move on every poll: the pure content (statusBarContent), the widget's update in place
// (StatusBar::setInputs, offscreen), and formatByteCount beside QLocale::formattedDataSize on
// the same sizes. The aim is under 5 µs per update and no file-system call: the bar only reads
// the window's values.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QLocale>
#include <fmt/format.h>

#include "Support/AppStyle.hpp"
#include "Window/StatusBar.hpp"
#include "Window/StatusBarContent.hpp"

namespace {

using Steady = std::chrono::steady_clock;

constexpr int updates = 10'000;
constexpr int64_t rows = 1'000'000;

/// Read calls of this process so far (the kernel's count in /proc/self/io).
long long readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

template <class F>
double microsPerCall(F&& work) {
    const auto start = Steady::now();
    for (int i = 0; i < updates; ++i) work(i);
    return std::chrono::duration<double, std::micro>(Steady::now() - start).count() / updates;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppStyle::apply(app);

    // Sizes from 1 KB to 20 GB, spread evenly on a log scale, as a growing capture passes them.
    std::vector<int64_t> sizes(updates);
    for (int i = 0; i < updates; ++i)
        sizes[static_cast<size_t>(i)] = static_cast<int64_t>(1000.0 * std::pow(2.0e7, double(i) / (updates - 1)));

    StatusBarInputs in;
    in.mode = StatusBarInputs::Mode::live;
    in.live.running = true;
    in.live.activeSource = SourceRef::thisMac();
    in.byteLimit = 10'000'000'000;
    auto poll = [&](int i) {
        in.totalCount = rows - updates + i;
        in.rowCount = in.totalCount / 3;
        in.databaseSize = sizes[static_cast<size_t>(i)];
    };

    fmt::print("StatusBarBench: {} updates of a live window over {} rows, sizes 1 KB to 20 GB\n", updates, rows);
    size_t sink = 0;
    // The bar is built and shown once (its icons come from the theme's files then), as a
    // window's bar is before its first poll.
    StatusBar bar;
    bar.resize(900, 24);
    poll(0);
    bar.setInputs(in);
    bar.show();
    QCoreApplication::processEvents();
    const long long readsBefore = readCalls();
    const double content = microsPerCall([&](int i) {
        poll(i);
        sink += statusBarContent(in).size->text.size();
    });
    const double widget = microsPerCall([&](int i) {
        poll(i);
        bar.setInputs(in);
    });
    const long long readsAfter = readCalls();

    const double ours = microsPerCall([&](int i) { sink += formatByteCount(sizes[static_cast<size_t>(i)]).size(); });
    const QLocale locale = QLocale::system();
    const double qt = microsPerCall([&](int i) {
        sink += static_cast<size_t>(
            locale.formattedDataSize(sizes[static_cast<size_t>(i)], 2, QLocale::DataSizeSIFormat).size());
    });

    fmt::print("statusBarContent:              {:6.3f} µs per update\n", content);
    fmt::print("StatusBar::setInputs (widget): {:6.3f} µs per update\n", widget);
    fmt::print("formatByteCount:               {:6.3f} µs per size\n", ours);
    fmt::print("QLocale::formattedDataSize:    {:6.3f} µs per size; ratio ours/Qt {:.2f}\n", qt, ours / qt);
    fmt::print("read calls during the updates: {} ({})\n", readsAfter - readsBefore - 1,
               "one read of /proc/self/io itself excluded");
    fmt::print("under 5 µs per update: content {}, widget {}\n", content < 5 ? "yes" : "no", widget < 5 ? "yes" : "no");
    return sink == 0 ? 1 : 0;
}
