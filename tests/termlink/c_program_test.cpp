// libtermlink.so as a plain C program uses it: list_terminals (C, linked
// against the shared library alone) starts the server from the arquivo.ini
// beside it, and lists a termsim terminal that connects to it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "held_port.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a loaded machine running the suite in parallel may take seconds
// to start a program.
constexpr auto kWait = std::chrono::seconds(20);

// A child program whose standard output the test reads; killed and reaped
// if still running when the test ends.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads standard output until it holds `text` or ends, or `deadline`.
    bool readUntil(const std::string& text, Clock::time_point deadline) {
        while (output_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
                return false;
            }
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return output_.find(text) != std::string::npos;
            output_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    // The exit status once it has ended by `deadline`, else -1.
    int wait(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

TEST(CProgram, StartsTheServerFromItsSettingsAndListsAConnectedTerminal) {
    // Held until the test ends; the server binds it with SO_REUSEADDR.
    const tivalo::test::HeldPort held(tivalo::test::HeldPort::For::kListener);
    ASSERT_NE(held.port(), 0) << held.error();
    const std::uint16_t port = held.port();
    // The program runs from a folder of its own, so this arquivo.ini is its own.
    const auto ini = std::filesystem::path(LIST_TERMINALS_PATH).parent_path() / "arquivo.ini";
    std::ofstream(ini) << "[TermLink]\r\nendereco = 127.0.0.1\r\nporta = " << port << "\r\n";

    const auto deadline = Clock::now() + kWait;
    Program server({LIST_TERMINALS_PATH, "20"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.readUntil("listening\n", deadline)) << server.output();

    Program terminal({TERMSIM_PATH, "listen", "--host", "127.0.0.1", "--port", std::to_string(port),
                      "--seconds", "20"});
    ASSERT_TRUE(terminal.started());
    EXPECT_TRUE(server.readUntil("address 127.0.0.1\n", deadline)) << server.output();
    EXPECT_EQ(server.wait(deadline), 0) << server.output();
    EXPECT_NE(server.output().find("connected 1\nsocket "), std::string::npos) << server.output();
    std::filesystem::remove(ini);
}

}  // namespace
