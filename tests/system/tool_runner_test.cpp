/*
 * Runs system::run_tool against fake tools from RecordingTools and checks what it returns for any
 * exit status, a signal, invalid UTF-8 and output larger than a pipe. It also checks the errors
 * for missing tools, a NUL in an argument and timeouts, and use from several threads at once. The
 * fakes record their arguments and standard input, so tests can also check what run_tool passed to
 * them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "recording_tools.h"
#include "system/system.h"

namespace brenik::test {
namespace {

using system::run_tool;

TEST(ToolRunnerTest, OutputAndStatusComeBackWhateverTheStatus) {
    RecordingTools tools;
    tools.add("tool", {.out = "line one\nline two\n", .err = "warning\n", .exit = 3});
    // An argument with a space and an empty one arrive as separate arguments, unchanged; exit
    // status 3 is still a successful run.
    auto r = run_tool("tool", {"a b", "", "--flag"}, 10);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->stdout, "line one\nline two\n");
    EXPECT_EQ(r->stderr, "warning\n");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(tools.args("tool"), (std::vector<std::string>{"a b", "", "--flag"}));
}

TEST(ToolRunnerTest, StandardInputIsDevNull) {
    RecordingTools tools;
    tools.add("tool", {});
    ASSERT_TRUE(run_tool("tool", {}, 10).has_value());
    // Standard input comes from /dev/null, so the fake's cat reads nothing instead of waiting.
    EXPECT_EQ(tools.input_source("tool"), "/dev/null");
    EXPECT_EQ(tools.input("tool"), "");
}

TEST(ToolRunnerTest, EndedBySignalHasNoExitCode) {
    RecordingTools tools;
    // kill -9 $$ ends the fake's shell by a signal after its output is written.
    tools.add("tool", {.out = "before\n", .before_exit = "kill -9 $$"});
    auto r = run_tool("tool", {}, 10);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->exit_code, std::nullopt);
    EXPECT_EQ(r->stdout, "before\n");
}

TEST(ToolRunnerTest, InvalidUtf8BecomesReplacementCharacters) {
    RecordingTools tools;
    // A lone 0xff byte, a cut-off two-byte lead and a cut-off three-byte sequence each become one
    // U+FFFD.
    tools.add("tool", {.out = "\xff" "a\xc3", .err = "\xe2\x82"});
    auto r = run_tool("tool", {}, 10);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->stdout, "\uFFFD" "a\uFFFD");
    EXPECT_EQ(r->stderr, "\uFFFD");
}

TEST(ToolRunnerTest, OutputLargerThanAPipeIsReadWhileTheToolRuns) {
    RecordingTools tools;
    // Three million bytes exceed a pipe's buffer; unless output is read while the tool runs, the
    // tool blocks and the 30s limit is hit.
    tools.add("tool", {.before_exit = "head -c 3000000 /dev/zero | tr '\\0' x"});
    auto r = run_tool("tool", {}, 30);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->stdout, std::string(3'000'000, 'x'));
}

TEST(ToolRunnerTest, MissingToolsAndTheirTexts) {
    // With only set, PATH holds just the fake tools' directory, which has no tools, so none of
    // these programs is found.
    RecordingTools tools(/*only=*/true);
    struct Case {
        std::string program;
        std::string text;
    };
    // cliclick and osascript get install hints; other missing tools give the plain io error.
    const std::vector<Case> cases = {
        {"cliclick", "`cliclick` is not installed. Install with: brew install cliclick"},
        {"osascript", "`osascript` is not installed. Install with: macOS only \u2014 should be preinstalled"},
        {"open", "io: No such file or directory (os error 2)"},
        {"sw_vers", "io: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = run_tool(c.program, {}, 5);
        ASSERT_FALSE(r.has_value()) << c.program;
        EXPECT_EQ(r.error().display(), c.text);
    }
    auto missing = run_tool("cliclick", {}, 5);
    ASSERT_TRUE(missing.error().as<system::SystemError::ToolMissing>());
}

TEST(ToolRunnerTest, NulInAnArgumentCannotBePassed) {
    RecordingTools tools;
    tools.add("tool", {});
    // The length-3 constructor keeps the NUL; the run is refused before the fake starts, as ran
    // confirms.
    auto r = run_tool("tool", {std::string("a\0b", 3)}, 5);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "io: nul byte found in provided data");
    EXPECT_FALSE(tools.ran("tool"));
}

TEST(ToolRunnerTest, TimeOutKillsTheToolAndWhatItStarted) {
    RecordingTools tools;
    auto pid_file = tools.data() / "child.pid";
    // The fake starts a background sleep, writes its pid and waits; the 1s timeout must kill that
    // child as well as the fake.
    tools.add("tool", {.before_exit = "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait"});
    auto r = run_tool("tool", {}, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "subprocess timed out after 1s");
    ASSERT_TRUE(r.error().as<system::SystemError::Timeout>());
    int child = std::stoi(read_file(pid_file));
    // Up to 10s is allowed for the child to disappear before it is reported as still alive.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (process_alive(child) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_alive(child));
}

TEST(ToolRunnerTest, ZeroTimeOutKillsAToolStillRunning) {
    RecordingTools tools;
    tools.add("tool", {.before_exit = "sleep 30"});
    auto r = run_tool("tool", {}, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "subprocess timed out after 0s");
}

TEST(ToolRunnerTest, RunsOnSeveralThreadsAtOnce) {
    RecordingTools tools;
    // Four runs each sleep 0.2s; all four must come back with "ok".
    tools.add("tool", {.out = "ok", .before_exit = "sleep 0.2"});
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto r = run_tool("tool", {}, 30);
            if (r && r->stdout == "ok") ++good;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 4);
}

}  // namespace
}  // namespace brenik::test
