#pragma once
// For benchmarks that need a large .dlt file: the capture recorded from dlt-daemon
// (Tests/Fixtures/dlt/daemon-capture.dlt), written again and again.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "decoders/DLTDecoder.hpp"

namespace BenchSupport {

struct RepeatedDLTFile {
    std::string path;
    size_t messages = 0;
    size_t bytes = 0;
};

/// Writes the recorded capture (`capture` in Tests/Fixtures/dlt/) into `path` as often as it
/// takes to hold at least `wanted` messages; ends the program with a message naming `who` when
/// the capture is missing.
inline RepeatedDLTFile writeRepeatedDLTFile(const std::string& path, size_t wanted, const char* who,
                                            const char* capture = "daemon-capture.dlt") {
    std::ifstream in(std::string(LUMIVANE_FIXTURES_DIR) + "/dlt/" + capture, std::ios::binary);
    std::ostringstream recorded;
    recorded << in.rdbuf();
    const std::string one = recorded.str();
    const size_t perCapture = DLTDecoder([] { return 0.0; }).consume(one).size();
    if (one.empty() || perCapture == 0) {
        std::fprintf(stderr, "%s: the recorded capture is missing\n", who);
        std::exit(1);
    }
    RepeatedDLTFile made{path};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    while (made.messages < wanted) {
        out.write(one.data(), static_cast<std::streamsize>(one.size()));
        made.messages += perCapture;
        made.bytes += one.size();
    }
    return made;
}

}  // namespace BenchSupport
