// The link against an independent peer (python3-websockets from Debian) on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "sync/sync.h"

extern char** environ;

namespace brenik::sync {
namespace {

using namespace std::chrono_literals;

// /usr/bin/python3 running the echo peer; its first output line is the port.
class PythonPeer {
public:
    PythonPeer() {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string script = std::string(BRENIK_TEST_SOURCE_DIR) + "/sync/fixtures/echo_peer.py";
        std::string exe = "/usr/bin/python3";
        char* argv[] = {exe.data(), script.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (!line.empty()) port_ = std::stoi(line);
    }
    ~PythonPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(Interop, PythonWebsocketsPeer) {
    PythonPeer peer;
    ASSERT_GT(peer.port(), 0) << "python3-websockets is needed for /usr/bin/python3";
    test::Harness h;
    SyncTimings t;
    t.first_backoff = 40ms;
    h.app.manage(std::make_shared<SyncState>(t));
    std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/room?x=1";
    ASSERT_TRUE(h.call("sync_send", {{"message", {{"queued", true}}}}).ok);
    auto r = h.call("sync_connect", {{"args", {{"url", url}, {"headers", {{"Authorization", "Bearer py"}}}}}});
    ASSERT_TRUE(r.ok) << r.value;
    auto messages = [&] { return h.shell.payloads("sync://message"); };
    ASSERT_TRUE(test::eventually([&] { return messages().size() >= 2; }));
    EXPECT_EQ(messages()[0], "hello from python /room?x=1 Bearer py");
    EXPECT_EQ(messages()[1], (Json{{"queued", true}}));
    EXPECT_EQ(h.call("sync_send", {{"message", {1, "two"}}}).value, true);
    ASSERT_TRUE(test::eventually([&] { return messages().size() >= 3; }));
    EXPECT_EQ(messages()[2], (Json{1, "two"}));
    auto d = h.call("sync_disconnect");
    EXPECT_EQ(d.value["state"], "disconnected");
}

}  // namespace
}  // namespace brenik::sync
