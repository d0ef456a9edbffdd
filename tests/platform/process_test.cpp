/*
 * Tests the child process layer. proc::run starts a program directly with its arguments, feeds
 * optional input and collects stdout and stderr while the child runs. It reports the exit code or
 * signal, a spawn error or a time-out, and a time-out kills the child's whole process group.
 * proc::AsyncChild does the same on an Asio executor, handing out line streams and an awaitable
 * wait, and kill and destruction also end the group. Scripts write grandchild pids to files, which
 * the tests poll with eventually.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <signal.h>

#include <future>
#include <thread>

#include "support/fixtures.h"

namespace brenik {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::eventually;
using test::process_alive;

// Runs a script through sh -c with no input bytes.
proc::Spec sh(std::string script) { return proc::Spec{"sh", {"-c", std::move(script)}, std::nullopt}; }

// Polls until the file holds a complete newline-terminated positive pid, since the script writes
// it while the test reads. pid stays 0 if no such line is ever read.
int read_pid(const test::fs::path& file) {
    int pid = 0;
    eventually([&] {
        auto text = test::read_file(file);
        return !text.empty() && text.back() == '\n' && (pid = std::stoi(text)) > 0;
    });
    return pid;
}

// An exit by signal leaves code empty and sets signal; a normal exit has signal 0.
TEST(ProcessRun, CapturesBothPipesAndTheExit) {
    struct Case {
        const char* script;
        std::string out, err;
        std::optional<int> code;
        int signal;
    } cases[] = {
        {"printf 'a\\nb\\n'; printf 'e\\n' >&2; exit 3", "a\nb\n", "e\n", 3, 0},
        {"printf 'no newline'", "no newline", "", 0, 0},
        {"printf '\\377x'", "\xffx", "", 0, 0},  // raw bytes: decoding is the caller's business
        {"kill -TERM $$", "", "", std::nullopt, SIGTERM},
        {"cat", "", "", 0, 0},  // standard input is /dev/null, never this program's own
    };
    for (const auto& c : cases) {
        auto r = proc::run(sh(c.script), 30s);
        ASSERT_TRUE(r) << c.script << ": " << r.error().text();
        EXPECT_EQ(r->out, c.out) << c.script;
        EXPECT_EQ(r->err, c.err) << c.script;
        EXPECT_EQ(r->exit.code, c.code) << c.script;
        EXPECT_EQ(r->exit.signal, c.signal) << c.script;
    }
}

// Arguments pass as-is: no word splitting, variable expansion or globbing, and an empty argument
// survives as [].
TEST(ProcessRun, ArgumentsPassUnchangedWithoutAShell) {
    auto r = proc::run(proc::Spec{"printf", {"[%s]", "a b", "$HOME", "*", ""}, std::nullopt}, 30s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "[a b][$HOME][*][]");
}

// Each spawn failure is Kind::Spawn with the system text. not_found holds only for a missing
// program, and an embedded NUL in the program or an argument is refused with its own message.
TEST(ProcessRun, SpawnFailuresCarryTheSystemText) {
    struct Case {
        proc::Spec spec;
        std::string text;
        bool not_found;
    } cases[] = {
        {{"brenik-no-such-program", {}, std::nullopt}, "No such file or directory (os error 2)", true},
        {{"", {}, std::nullopt}, "No such file or directory (os error 2)", true},
        {{"/etc", {}, std::nullopt}, "Permission denied (os error 13)", false},
        {{std::string("sh\0x", 4), {}, std::nullopt}, "nul byte found in provided data", false},
        {{"sh", {"-c", std::string("echo\0x", 6)}, std::nullopt}, "nul byte found in provided data", false},
    };
    for (const auto& c : cases) {
        auto r = proc::run(c.spec, 30s);
        ASSERT_FALSE(r) << c.spec.program;
        EXPECT_EQ(r.error().kind, proc::Error::Kind::Spawn);
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_EQ(r.error().not_found(), c.not_found);
    }
}

TEST(ProcessRun, MoreThanAPipeHoldsComesBackWhole) {
    // 1 MiB on each pipe at once: both must be read while the child runs.
    auto r = proc::run(sh("head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2"), 60s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->out, std::string(1 << 20, 'a'));
    EXPECT_EQ(r->err, std::string(1 << 20, 'b'));
}

TEST(ProcessRun, InputBytesReachTheChild) {
    std::string input(3 << 20, 'x');  // more than a pipe holds in either direction
    input += "end";
    auto r = proc::run(proc::Spec{"cat", {}, input}, 60s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, input);
    // A child that never reads its input still ends normally.
    r = proc::run(proc::Spec{"true", {}, input}, 60s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit.code, 0);
}

// Each script leaves a sleep 60 running past the 1.5 s limit. The run must report Timeout well
// under 20 s, and the grandchild whose pid was written must die as well as the shell.
TEST(ProcessRun, TimeOutKillsTheWholeGroup) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        // The shell waits for its child.
        {"waiting", "sleep 60 & echo $! > {pid}; wait"},
        // The shell has ended, a background child keeps the output pipe open.
        {"holding-the-pipe", "sleep 60 & echo $! > {pid}"},
        // A pipeline's processes.
        {"pipeline", "sleep 60 | (echo $$ > /dev/null; sleep 60) & echo $! > {pid}; wait"},
    };
    for (const auto& c : cases) {
        auto file = dir.path() / (std::string(c.name) + ".pid");
        std::string script = c.script;
        // Puts the pid file path in place of {pid}; 5 is the placeholder's length.
        script.replace(script.find("{pid}"), 5, file.string());
        auto t0 = std::chrono::steady_clock::now();
        auto r = proc::run(sh(script), 1500ms);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, proc::Error::Kind::Timeout) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << c.name;
        int grandchild = read_pid(file);
        ASSERT_GT(grandchild, 0) << c.name;
        EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); })) << c.name;
    }
}

TEST(ProcessRun, EndedWithPipesClosedIsNeverATimeOut) {
    test::TempDir dir;
    auto file = dir.path() / "bg.pid";
    // The background child has let go of the pipes: the run ends with the shell.
    auto r = proc::run(sh("sleep 60 >/dev/null 2>&1 & echo $! > " + file.string() + "; echo done"), 30s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->out, "done\n");
    int bg = read_pid(file);
    EXPECT_TRUE(process_alive(bg));  // only a time-out or a kill ends what a command leaves running
    ::kill(bg, SIGKILL);
}

// ---- asynchronous children ----

class AsyncChildTest : public ::testing::Test {
protected:
    // Runs one coroutine to completion on io in a worker thread and returns its value. restart
    // lets io run again after an earlier run stopped. If 30 s pass, it stops io, records a failure
    // and returns a default T.
    template <class T>
    T run(asio::awaitable<T> work) {
        auto f = asio::co_spawn(io, std::move(work), asio::use_future);
        io.restart();
        std::thread t([&] { io.run(); });
        auto status = f.wait_for(30s);
        if (status != std::future_status::ready) {
            io.stop();
            t.join();
            ADD_FAILURE() << "async work did not finish";
            return T{};
        }
        t.join();
        return f.get();
    }
    // Shared by every run call in a test; restart is what allows its reuse.
    asio::io_context io;
};

// What collect gathers: the lines of each stream, the exit if wait produced one, and the spawn
// error text.
struct Collected {
    std::vector<std::string> out, err;
    std::optional<proc::Exit> exit;
    std::string error;
};

// Drains stdout to its end, then stderr, then awaits the exit; each next call yields a batch of
// lines until the stream ends.
asio::awaitable<Collected> collect(proc::Spec spec) {
    Collected c;
    auto child = proc::AsyncChild::spawn(co_await asio::this_coro::executor, spec);
    if (!child) {
        c.error = child.error().text();
        co_return c;
    }
    auto out = (*child)->out();
    auto err = (*child)->err();
    while (auto lines = co_await out->next())
        for (auto& l : *lines) c.out.push_back(l);
    while (auto lines = co_await err->next())
        for (auto& l : *lines) c.err.push_back(l);
    auto e = co_await (*child)->wait();
    if (e) c.exit = *e;
    co_return c;
}

// Lines split on line feeds, and a carriage return just before one is dropped. A final line
// without a newline still counts.
TEST_F(AsyncChildTest, ReadsLinesAndTheExit) {
    struct Case {
        const char* script;
        std::vector<std::string> out, err;
        std::optional<int> code;
    } cases[] = {
        {"printf 'a\\nb\\r\\nc'", {"a", "b", "c"}, {}, 0},
        {"printf '\\n\\n'", {"", ""}, {}, 0},
        {"printf 'x\\r'", {"x\r"}, {}, 0},  // a carriage return goes only with a line feed
        {"echo oops >&2; exit 2", {}, {"oops"}, 2},
        {"kill -KILL $$", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = run(collect(sh(c.script)));
        EXPECT_EQ(got.error, "") << c.script;
        EXPECT_EQ(got.out, c.out) << c.script;
        EXPECT_EQ(got.err, c.err) << c.script;
        ASSERT_TRUE(got.exit) << c.script;
        EXPECT_EQ(got.exit->code, c.code) << c.script;
    }
}

// One 20000-byte line followed by 100000 short lines must arrive intact, 100001 lines in all.
TEST_F(AsyncChildTest, LongLinesAndManyLinesArriveWhole) {
    auto got = run(collect(sh("head -c 20000 /dev/zero | tr '\\0' x; echo; seq 1 100000")));
    ASSERT_EQ(got.out.size(), 100001u);
    EXPECT_EQ(got.out[0], std::string(20000, 'x'));
    EXPECT_EQ(got.out[1], "1");
    EXPECT_EQ(got.out.back(), "100000");
}

TEST_F(AsyncChildTest, SpawnFailureIsAnError) {
    auto got = run(collect(proc::Spec{"brenik-no-such-program", {}, std::nullopt}));
    EXPECT_EQ(got.error, "No such file or directory (os error 2)");
}

// kill must end the child by SIGKILL with no exit code, and dropping the handle when the coroutine
// returns must also end it. Either way, both the shell and its background sleep must go.
TEST_F(AsyncChildTest, KillAndDropEndTheWholeGroup) {
    test::TempDir dir;
    for (bool drop : {false, true}) {
        auto file = dir.path() / (drop ? "drop.pid" : "kill.pid");
        auto spec = sh("sleep 60 & echo $! > " + file.string() + "; wait");
        auto pids = run([&]() -> asio::awaitable<std::pair<int, int>> {
            auto child = proc::AsyncChild::spawn(co_await asio::this_coro::executor, spec);
            if (!child) co_return std::pair{0, 0};
            int grandchild = read_pid(file);
            int pid = (*child)->pid();
            if (!drop) {
                (*child)->kill();
                auto e = co_await (*child)->wait();
                EXPECT_TRUE(e && !e->code && e->signal == SIGKILL);
            }
            co_return std::pair{pid, grandchild};
        }());
        ASSERT_GT(pids.second, 0);
        EXPECT_TRUE(eventually([&] { return !process_alive(pids.first) && !process_alive(pids.second); }))
            << (drop ? "drop" : "kill");
    }
}

}  // namespace
}  // namespace brenik
