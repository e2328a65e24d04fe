// The real quillnest-local program, started as a child process.
#include "TestService.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

extern char** environ;

namespace quillnest::testing {
namespace {

/// quillnest-local with its standard output and error on a pipe; killed if the test leaves it running.
class Program {
public:
    explicit Program(std::vector<std::string> arguments) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        arguments.insert(arguments.begin(), QUILLNEST_LOCAL_PATH);
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, QUILLNEST_LOCAL_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output_ = fds[0];
        if (rc != 0)
            throw std::runtime_error("could not start quillnest-local");
    }
    ~Program() {
        if (pid_ > 0 && !exitCode_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// Reads output until a line contains `marker`; the rest of that line, or nothing at the deadline.
    std::optional<std::string> waitForLine(const std::string& marker,
                                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            std::size_t newline;
            while ((newline = buffer_.find('\n')) != std::string::npos) {
                auto line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                all_ += line + "\n";
                if (auto at = line.find(marker); at != std::string::npos)
                    return line.substr(at + marker.size());
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            auto n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void signal(int number) { ::kill(pid_, number); }

    /// The exit code once the program has ended, or nothing at the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        eventually(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_)
                    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitCode_.has_value();
            },
            limit);
        return exitCode_;
    }

    const std::string& output() const { return all_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
    std::string all_;
    std::optional<int> exitCode_;
};

std::set<std::string> statuses(Client& client, const std::string& path, const std::string& key,
                               const std::string& token) {
    std::set<std::string> found;
    auto answer = client.get(path, token);
    if (auto* results = answer["results"].asArray())
        for (const auto& r : *results)
            if (auto* s = r.find(key); s && s->isString())
                found.insert(*s->asString());
    return found;
}

TEST(Program, DemoShowsEveryStatusAndStopsCleanlyOnSIGTERM) {
    TemporaryDirectory directory;
    auto database = (directory.path() / "demo.sqlite3").string();
    std::string token;
    int port = 0;
    {
        Program program({"--demo", "--listen", "127.0.0.1:0", "--db", database, "--probe-interval", "5"});
        auto url = program.waitForLine("serving http://127.0.0.1:");
        ASSERT_TRUE(url) << program.output();
        port = std::stoi(*url);
        auto demoToken = program.waitForLine("Demo token: ");
        ASSERT_TRUE(demoToken) << program.output();
        token = *demoToken;

        Client client(port);
        const std::set<std::string> all = {"ok", "degraded", "down"};
        EXPECT_TRUE(
            eventually([&] { return statuses(client, "/api/endpoints", "last_check_status", token) == all; },
                       std::chrono::seconds(60)))
            << client.get("/api/endpoints", token).body;
        EXPECT_TRUE(eventually([&] { return statuses(client, "/api/measures", "last_status", token) == all; },
                               std::chrono::seconds(60)));
        EXPECT_EQ(client.get("/api/endpoints", token)["count"], joblark::Value(5));
        // The published demo credentials work for the token exchange.
        auto exchanged = client.send("POST", "/api/tokens/exchange", {},
                                     {{"Authorization", "Basic ZGVtb0BxdWlsbG5lc3QubG9jYWw6a2VzdHJvdmE="}});
        EXPECT_EQ(exchanged.status, 200);

        auto started = std::chrono::steady_clock::now();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(), 0) << program.output();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    // A second start keeps the data (and the earlier token) and seeds nothing twice.
    Program again({"--demo", "--listen", "127.0.0.1:0", "--db", database, "--no-probe"});
    auto url = again.waitForLine("serving http://127.0.0.1:");
    ASSERT_TRUE(url) << again.output();
    Client client(std::stoi(*url));
    auto endpoints = client.get("/api/endpoints", token);
    EXPECT_EQ(endpoints.status, 200);
    EXPECT_EQ(endpoints["count"], joblark::Value(5));
    EXPECT_EQ(client.get("/api/measures", token)["count"], joblark::Value(3));
    again.signal(SIGINT);
    EXPECT_EQ(again.waitForExit(), 0) << again.output();
}

TEST(Program, BadArgumentsAndBusyPortsFailWithAMessage) {
    TemporaryDirectory directory;
    auto database = (directory.path() / "x.sqlite3").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--listen", "nonsense"}, "--listen"},
        {{"--probe-interval", "0"}, "--probe-interval"},
        {{"--public-url", "ftp://x"}, "--public-url"},
        {{"--faults=2"}, "--faults"},
        {{"--bogus"}, "Unknown option"},
        {{"--db"}, "needs a value"},
    };
    for (const auto& c : cases) {
        Program program(c.arguments);
        EXPECT_TRUE(program.waitForLine(c.message)) << c.message << ": " << program.output();
        EXPECT_EQ(program.waitForExit(), 2);
    }
    // A port already taken.
    Program first({"--listen", "127.0.0.1:0", "--db", database, "--no-probe"});
    auto url = first.waitForLine("serving http://127.0.0.1:");
    ASSERT_TRUE(url);
    Program second({"--listen", "127.0.0.1:" + std::to_string(std::stoi(*url)), "--db", database + "2"});
    EXPECT_TRUE(second.waitForLine("Could not listen")) << second.output();
    EXPECT_EQ(second.waitForExit(), 1);
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
}

} // namespace
} // namespace quillnest::testing
