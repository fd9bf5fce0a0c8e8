// Two runs of the statistics client for TallyhawkClientTest, which kills the first one.
//   tallyhawk-crash-program <folder> <ingest url> <ca file> first
//     configures, records 25 signals and an error, leaves one more critical event only in the
//     run-state file (as if the app died right after recording it), prints "ready" once all
//     of it is on disk, and waits to be killed.
//   tallyhawk-crash-program <folder> <ingest url> <ca file> second
//     queues a signal before configure, configures, uploads until nothing waits, prints "done".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Tallyhawk/RunStateStore.hpp"
#include "Tallyhawk/TallyhawkClient.hpp"

int main(int argc, char** argv) {
    if (argc != 5) return 64;
    TallyhawkClient::Settings settings;
    settings.directory = argv[1];
    settings.ingestURL = argv[2];
    settings.caFile = argv[3];
    settings.flushInterval = std::chrono::hours(1);
    settings.requestTimeout = std::chrono::seconds(5);
    const std::string mode = argv[4];
    TallyhawkClient client(settings);

    if (mode == "first") {
        client.configure("crash-app", "crash-key", TallyhawkOptions());
        for (int i = 0; i < 25; ++i) client.signal("s" + std::to_string(i));
        client.error("disk_full", Metadata{{"error_name", "overwritten"}}).wait();
        // Uploads too: the failing service has answered, and the batch stayed.
        if (!client.waitIdle(TallyhawkClient::Idle::messagesAndUploads, std::chrono::seconds(10))) return 65;
        RunStateStore(settings.directory).recordCritical("dying", std::string("Settings"), std::nullopt);
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (mode == "second") {
        client.signal("second_run");
        client.configure("crash-app", "crash-key", TallyhawkOptions());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const std::string file = settings.directory + "/signals.json";
        do {
            client.flush();
            if (!client.waitIdle(TallyhawkClient::Idle::messagesAndUploads, std::chrono::seconds(10))) return 66;
        } while (std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline);
        std::printf("done\n");
        return std::filesystem::exists(file) ? 67 : 0;
    }
    return 64;
}
