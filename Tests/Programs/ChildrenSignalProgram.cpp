// A small tool-like program for CaptureChildrenTest: keeps its ledger in the given folder,
// starts recorded children and turns termination signals into an orderly end, as the tool does.
//   children-signal-program <ledger folder> <child program> <child mode>...
// Prints each child's pid on a line, then "ready", then waits for a signal.
#include <cstdio>
#include <unistd.h>

#include "capture/CaptureChildren.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    CaptureChildren::keepList(argv[1]);
    CaptureChildren::stopAllWhenTheToolEnds();
    for (int i = 3; i < argc; ++i) {
        auto task = Process::make();
        task->setExecutable(argv[2]);
        task->setArguments({argv[i]});
        task->setStandardOutput(Stdio::nullDevice());
        if (!CaptureChildren::run(task, "log stream")) return 65;
        std::printf("%d\n", task->pid());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Not pause(): under ThreadSanitizer a signal that reaches a thread blocked there may wait
    // for that thread's next intercepted call, which pause() never makes; sleep returns each second.
    for (;;) ::sleep(1);
}
