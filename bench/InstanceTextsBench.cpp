// App: the instance texts, built every time a view that shows them is drawn.
// InstanceRowText::make per call (a plain entry, and one whose folder is 1,024 characters of
// mixed scripts), InstanceHeaderText::make per call, the texts of a 64-row instances list, and
// the header strip taking a new text and painting it, and a full redraw of a 64-row list (each
// row's texts made and shown, the list laid out and painted), and that redraw as the home screen
// shows the list, in a scroll area of a window's height. Prints microseconds (median and 90th
// percentile of 31 runs). The aim: the 64-row redraw within a 60 Hz frame (16 ms) as shown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Instances/InstanceHeader.hpp"
#include "Instances/InstanceHeaderText.hpp"
#include "Instances/InstanceRow.hpp"
#include "Instances/InstanceRowText.hpp"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int runs = 31;

struct Figures {
    double median = 0, p90 = 0;
};

/// Microseconds per call of `body`, called `calls` times a run.
template <class F>
Figures perCall(int calls, F&& body) {
    std::vector<double> samples;
    for (int r = 0; r < runs; ++r) {
        const auto start = Steady::now();
        for (int i = 0; i < calls; ++i) body(i);
        samples.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count() / calls);
    }
    std::sort(samples.begin(), samples.end());
    return {samples[runs / 2], samples[runs * 9 / 10]};
}

void print(const char* what, Figures f) { std::printf("%-52s %9.2f µs median  %9.2f µs p90\n", what, f.median, f.p90); }

InstanceStatus statusFor(int i) {
    InstanceStatus s;
    s.name = "Lumivane " + std::to_string(10000000 + i);
    s.machine = "studio-" + std::to_string(i);
    s.pid = 4000 + i;
    s.startedAt = 1797437320.0 - 3600.0 * i;
    s.hostApp = i % 3 ? "Cursor" : "";
    s.projectFolder = "/home/me/projects/shop-" + std::to_string(i);
    s.source = i % 2 ? "console" : "logcat";
    s.capturing = i % 4 != 0;
    s.level = "debug";
    s.rows = 1000LL * i;
    s.purgedRows = i % 5 ? 0 : 120;
    s.toolVersion = "1.4.0";
    s.protocolVersion = 1;
    s.storeBytes = 4'000'000LL * i;
    return s;
}

InstanceDirectory::Entry entryFor(int i) {
    InstanceDirectory::Entry e;
    e.id = i % 2 ? InstanceOrigin::found("Lumivane " + std::to_string(10000000 + i))
                 : InstanceOrigin::address({"10.0.0." + std::to_string(i % 250), static_cast<uint16_t>(52000 + i)});
    e.link = i % 7 ? InstanceDirectory::Link::connected() : InstanceDirectory::Link::silent(1797437000.0);
    e.status = statusFor(i);
    e.thisMac = i % 2 == 0;
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string home = "/home/me";
    const double now = 1797440000.0;

    const auto plain = entryFor(1);
    auto deep = entryFor(3);
    // 1,024 characters: Latin, accented (a combining mark each) and CJK.
    std::string folder = home;
    while (folder.size() < 1400) folder += "/projet-e\xCC\x81t\xC3\xA9-\xE6\x97\xA5\xE5\xBF\x97";
    deep.status->projectFolder = folder;

    std::vector<InstanceDirectory::Entry> list;
    for (int i = 0; i < 64; ++i) list.push_back(entryFor(i));

    InstanceHeaderText::Input input;
    input.status = statusFor(5);
    input.status.droppedLines = 3;
    input.origin = plain.id;
    input.thisMac = false;
    input.link = InstanceHeaderText::Link::paused();
    input.windowRows = 9000;
    input.lastRow = 4200;
    input.lost = 2;
    input.clearedAt = now - 60;

    size_t sink = 0;
    print("InstanceRowText::make",
          perCall(2000, [&](int) { sink += InstanceRowText::make(plain, home, now).facts.size(); }));
    print("InstanceRowText::make, 1,024-character folder",
          perCall(500, [&](int) { sink += InstanceRowText::make(deep, home, now).folder->size(); }));
    print("InstanceHeaderText::make",
          perCall(2000, [&](int) { sink += InstanceHeaderText::make(input, home).counts.size(); }));
    print("64 rows' texts (one list redraw)", perCall(20, [&](int) {
              for (const auto& entry : list) sink += InstanceRowText::make(entry, home, now).state.size();
          }));

    InstanceHeader header;
    header.resize(760, 120);
    header.show();
    QApplication::processEvents();
    QImage canvas(header.size(), QImage::Format_ARGB32_Premultiplied);
    print("InstanceHeader: new text, laid out and painted", perCall(50, [&](int i) {
              input.windowRows = 9000 + i;
              header.setText(InstanceHeaderText::make(input, home));
              QApplication::processEvents();  // the new notice lines laid out
              QPainter painter(&canvas);
              header.render(&painter);
          }));
    // The instances list's rows: every row takes its entry's new texts, then the list is laid out
    // and painted, as when the directory's entries all change at once.
    QWidget rows;
    auto* layout = new QVBoxLayout(&rows);
    std::vector<InstanceRow*> shown;
    for (const auto& entry : list) {
        shown.push_back(new InstanceRow(entry, true, InstanceRowText::make(entry, home, now), [](auto) {}));
        layout->addWidget(shown.back());
    }
    rows.resize(760, rows.sizeHint().height());
    rows.show();
    QApplication::processEvents();
    QImage page(rows.size(), QImage::Format_ARGB32_Premultiplied);
    print("64 rows: new texts shown, laid out and painted", perCall(5, [&](int i) {
              for (size_t r = 0; r < list.size(); ++r) {
                  list[r].status->rows += 1 + i;
                  shown[r]->update(list[r], InstanceRowText::make(list[r], home, now + i));
              }
              QApplication::processEvents();
              QPainter painter(&page);
              rows.render(&painter);
          }));
    print("64 rows: new texts shown and laid out", perCall(5, [&](int i) {
              for (size_t r = 0; r < list.size(); ++r) {
                  list[r].status->rows += 1 + i;
                  shown[r]->update(list[r], InstanceRowText::make(list[r], home, now + i));
              }
              QApplication::processEvents();
          }));
    print("64 rows: painted", perCall(5, [&](int) {
              QPainter painter(&page);
              rows.render(&painter);
          }));
    // The same full redraw as the home screen shows the list: in a scroll area of a window's
    // height, where only the rows in view are painted.
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(760, 800);
    auto* inView = new QWidget;
    auto* inViewLayout = new QVBoxLayout(inView);
    std::vector<InstanceRow*> inViewRows;
    for (const auto& entry : list) {
        inViewRows.push_back(new InstanceRow(entry, true, InstanceRowText::make(entry, home, now), [](auto) {}));
        inViewLayout->addWidget(inViewRows.back());
    }
    area.setWidget(inView);
    area.show();
    QApplication::processEvents();
    QImage viewPage(area.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    print("64 rows in an 800-pixel view: redrawn, rows in view painted", perCall(5, [&](int i) {
              for (size_t r = 0; r < list.size(); ++r) {
                  list[r].status->rows += 1 + i;
                  inViewRows[r]->update(list[r], InstanceRowText::make(list[r], home, now + i));
              }
              QApplication::processEvents();
              QPainter painter(&viewPage);
              area.viewport()->render(&painter);
          }));
    std::printf("(%zu)\n", sink % 10);
    return 0;
}
