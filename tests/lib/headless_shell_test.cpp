/*
 * Tests HeadlessShell over a pair of pipes. Request lines written to its input reach the request
 * hook, and replies and events come out as one JSON object per line. ShellOnPipes runs the shell's
 * loop on its own thread and reads output with a time-out, so a test can answer requests inline or
 * from worker threads. The tests pin the order of a reply and the events emitted during its
 * command, late output while idle, that end of input waits for owed replies, exit codes, and
 * decoding of bytes payloads.
 */
#include "platform/shell_headless/headless_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/json_reader.h"

namespace brenik {
namespace {

// A headless shell on pipes, its loop on a thread of its own.
struct ShellOnPipes {
    // The test writes requests into in[1] for the shell to read from in[0]; the shell writes to
    // out[1] and the test reads out[0].
    int in[2], out[2];
    std::unique_ptr<HeadlessShell> shell;
    std::thread loop;
    int code = -1;

    explicit ShellOnPipes(std::function<void(HeadlessShell&, Request)> on_request) {
        // O_CLOEXEC keeps these pipe ends from being inherited across an exec.
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        shell = std::make_unique<HeadlessShell>(in[0], out[1]);
        loop = std::thread([this, on_request] {
            ShellHooks hooks;
            hooks.request = [this, on_request](Request r) { on_request(*shell, std::move(r)); };
            code = shell->run(std::move(hooks));
        });
    }
    // Closing the input first lets the loop see end of input and return, so the join can finish;
    // the shell is destroyed before the remaining descriptors are closed.
    ~ShellOnPipes() {
        close_input();
        if (loop.joinable()) loop.join();
        shell.reset();
        ::close(in[0]);
        ::close(out[0]);
        ::close(out[1]);
    }
    void send(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(::write(in[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    void close_input() {
        // Marking in[1] as -1 means a test's own close_input followed by the destructor closes it
        // only once.
        if (in[1] >= 0) ::close(in[1]);
        in[1] = -1;
    }
    // Reads output lines until `count` lines arrived or the time-out passed.
    std::vector<std::string> lines(std::size_t count, int timeout_ms = 5000) {
        // Reads until the buffer holds count newlines. A poll time-out or error, or an empty read,
        // stops early, so callers check the size of the result.
        while (std::count(buffer.begin(), buffer.end(), '\n') < static_cast<long>(count)) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) break;
            char chunk[4096];
            ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t nl; result.size() < count && (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
            result.push_back(buffer.substr(start, nl - start));
        // Lines beyond count, and any partial line, stay in the buffer for the next call.
        buffer.erase(0, start);
        return result;
    }
    std::string buffer;
};

// Events emitted before the reply still come out after it: the reply line first, then both events
// in emit order. Each payload text is inserted as raw JSON.
TEST(HeadlessShell, EventsEmittedDuringACommandFollowItsReply) {
    ShellOnPipes s([](HeadlessShell& shell, Request r) {
        shell.emit("before-reply", "1");
        r.resolve(Reply{true, "\"done\""});
        shell.emit("after-reply", "{\"a\":2}");
    });
    s.send(R"({"id":1,"cmd":"x"})");
    auto out = s.lines(3);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], R"({"id":1,"ok":true,"value":"done"})");
    EXPECT_EQ(out[1], R"({"event":"before-reply","payload":1})");
    EXPECT_EQ(out[2], R"({"event":"after-reply","payload":{"a":2}})");
}

// Output from a worker thread is written while the loop waits on idle input, with no new request
// needed to flush it; here the event goes out before the late reply.
TEST(HeadlessShell, LateRepliesAndEventsFromOtherThreadsArriveWhileIdle) {
    std::vector<std::thread> workers;
    ShellOnPipes s([&](HeadlessShell& shell, Request r) {
        workers.emplace_back([&shell, r = std::move(r)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            shell.emit("tick", "null");
            r.resolve(Reply{false, "\"late\""});
        });
    });
    s.send(R"({"id":"a","cmd":"x","bytes":"AAE="})");
    auto out = s.lines(2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], R"({"event":"tick","payload":null})");
    EXPECT_EQ(out[1], R"({"id":"a","ok":false,"error":"late"})");
    for (auto& w : workers) w.join();
}

// Input closes right after the request, yet the loop still waits for the worker's reply, writes
// it, and only then returns 0.
TEST(HeadlessShell, EndOfInputWaitsForOwedReplies) {
    std::vector<std::thread> workers;
    ShellOnPipes s([&](HeadlessShell&, Request r) {
        workers.emplace_back([r = std::move(r)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            r.resolve(Reply{true, "7"});
        });
    });
    s.send(R"({"id":1,"cmd":"slow"})");
    s.close_input();
    auto out = s.lines(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], R"({"id":1,"ok":true,"value":7})");
    s.loop.join();
    EXPECT_EQ(s.code, 0);
    for (auto& w : workers) w.join();
}

TEST(HeadlessShell, ExitEndsTheLoopWithItsCode) {
    ShellOnPipes s([](HeadlessShell& shell, Request r) {
        r.resolve(Reply{true, "null"});
        shell.exit(3);
    });
    s.send(R"({"id":1,"cmd":"quit"})");
    s.loop.join();
    // The reply is written before exit ends the loop, and run returns the code given to exit.
    EXPECT_EQ(s.code, 3);
}

TEST(HeadlessShell, BytesPayloadIsDecoded) {
    Payload seen;
    ShellOnPipes s([&](HeadlessShell&, Request r) {
        seen = r.payload;
        r.resolve(Reply{true, "null"});
    });
    s.send(R"({"id":1,"cmd":"b","bytes":"AAH/"})");
    ASSERT_EQ(s.lines(1).size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Bytes>(seen));
    EXPECT_EQ(std::get<Bytes>(seen), (Bytes{0x00, 0x01, 0xFF}));
}

}  // namespace
}  // namespace brenik
