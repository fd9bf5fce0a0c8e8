#pragma once
// `lumivane mcp` started by a test, with the test on both ends of its standard input and
// output: one request line out, one reply line back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "Support/TestSupport.hpp"

extern char** environ;

namespace TestSupport {

/// `lumivane mcp` with the test on both ends of its standard input and output.
class McpSession {
public:
    McpSession() : McpSession({TestSupport::binPath("lumivane"), "mcp"}) {}
    /// The tool started through another command line (for example one that enters a namespace).
    explicit McpSession(std::vector<std::string> command) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, dir_.file("err").c_str(), O_WRONLY | O_CREAT, 0600);
        std::vector<char*> argv;
        for (auto& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        request("initialize", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "peer-test"}}}});
    }
    ~McpSession() {
        ::close(input_);  // the end of input ends the tool
        if (!TestSupport::reapWithin(pid_, std::chrono::seconds(3)) && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    pid_t pid() const { return pid_; }

    nlohmann::json request(const std::string& method, const nlohmann::json& params) {
        const nlohmann::json line = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}};
        const std::string text = line.dump() + "\n";
        EXPECT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size()));
        const std::string reply = readLine();
        return nlohmann::json::parse(reply.empty() ? "{}" : reply);
    }
    /// A tools/call: its one text block and whether it is an error.
    std::pair<std::string, bool> call(const std::string& tool,
                                      const nlohmann::json& arguments = nlohmann::json::object()) {
        const nlohmann::json reply = request("tools/call", {{"name", tool}, {"arguments", arguments}});
        const nlohmann::json& result = reply["result"];
        return {result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>()};
    }
    nlohmann::json status() { return nlohmann::json::parse(call("capture_status").first); }

private:
    std::string readLine() {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) {
                ADD_FAILURE() << "no reply within 30 s; stderr: " << TestSupport::readFile(dir_.file("err"));
                return {};
            }
            char chunk[65536];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    TempDir dir_;
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    int id_ = 0;
    std::string buffer_;
};

}  // namespace TestSupport
