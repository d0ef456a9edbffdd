// The nine actions against fake tools: arguments, standard input, success rules, texts and log lines.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "recording_tools.h"
#include "system/system.h"

namespace brenik::test {
namespace {

using Args = std::vector<std::string>;

std::string logged(const std::string& message) { return "INFO brenik_app_lib::system: " + message; }

class ActionsTest : public ::testing::Test {
protected:
    void SetUp() override { log::set_filter("info"); }
    RecordingTools tools;
};

// AppleScript

TEST_F(ActionsTest, ScriptTravelsOnStandardInputUnchanged) {
    tools.add("osascript", {.out = "result\n"});
    std::string script = "set x to \"quoted \\\" and 'single'\"\nreturn x\n";
    script += std::string(400'000, 'a');  // far beyond a command line's limit
    log::Capture cap;
    auto r = system::applescript_run(script, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->stdout, "result\n");
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(tools.args("osascript"), Args{"-"});
    EXPECT_EQ(tools.input("osascript"), script);
    EXPECT_TRUE(cap.contains(logged("system.applescript_run (" + std::to_string(script.size()) + "b)")));
}

TEST_F(ActionsTest, FailingScriptIsARunRecordNotAnError) {
    tools.add("osascript", {.err = "0:5: syntax error: Expected end of line. (-2741)\n", .exit = 1});
    auto r = system::applescript_run("this is not applescript", 10);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(r->stderr, "0:5: syntax error: Expected end of line. (-2741)\n");
}

TEST_F(ActionsTest, ScriptTimeOut) {
    tools.add("osascript", {.before_exit = "sleep 30"});
    auto r = system::applescript_run("delay 30", 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "subprocess timed out after 0s");
}

TEST(ActionsMissingToolsTest, ScriptRunnerHasItsOwnHint) {
    RecordingTools none(/*only=*/true);
    auto r = system::applescript_run("return 1", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "`osascript` is not installed. Install with: preinstalled on macOS");
    auto n = system::notification_show("t", "b", std::nullopt);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().display(), "`osascript` is not installed. Install with: macOS only \u2014 should be preinstalled");
    auto c = system::cliclick_exec({"p"}, std::nullopt);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().display(), "`cliclick` is not installed. Install with: brew install cliclick");
    auto o = system::app_launch("Safari", std::nullopt);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().display(), "io: No such file or directory (os error 2)");
}

// Notification

TEST_F(ActionsTest, NotificationStatements) {
    struct Case {
        std::string title, body;
        std::optional<std::string> subtitle;
        std::string statement;
    };
    const std::vector<Case> cases = {
        {"Title", "Body", std::nullopt, R"(display notification "Body" with title "Title")"},
        {"say \"hi\" \\ now", "b\"\\", std::nullopt,
         R"(display notification "b\"\\" with title "say \"hi\" \\ now")"},
        {"T", "B", "", R"(display notification "B" with title "T" subtitle "")"},
        {"T", "B", "sub \"x\"", R"(display notification "B" with title "T" subtitle "sub \"x\"")"},
        {"line\nbreak", "", std::nullopt, "display notification \"\" with title \"line\nbreak\""},
    };
    for (const auto& c : cases) {
        tools.add("osascript", {});
        auto r = system::notification_show(c.title, c.body, c.subtitle);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(tools.args("osascript"), (Args{"-e", c.statement}));
        EXPECT_EQ(tools.input_source("osascript"), "/dev/null");
    }
}

TEST_F(ActionsTest, NotificationFailsOnNonZeroExit) {
    tools.add("osascript", {.out = "ignored", .err = "execution error: not allowed (-1743)\n", .exit = 1});
    auto r = system::notification_show("t", "b", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "subprocess exited with status 1: execution error: not allowed (-1743)\n");
}

TEST_F(ActionsTest, StatementToolEndedBySignalIsExitMinusOne) {
    tools.add("osascript", {.err = "dying\n", .before_exit = "kill -9 $$"});
    auto r = system::app_frontmost();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "subprocess exited with status -1: dying\n");
}

// Frontmost application

TEST_F(ActionsTest, FrontmostApplication) {
    tools.add("osascript", {.out = "  Finder\n"});
    auto r = system::app_frontmost();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, "Finder");
    auto args = tools.args("osascript");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "-e");
    EXPECT_EQ(args[1],
              "tell application \"System Events\" to get name of first application process whose frontmost is true");
    EXPECT_EQ(args[1].size(), 97u);
}

// cliclick

TEST_F(ActionsTest, CliclickRunsTheCommandsAsArguments) {
    tools.add("cliclick", {.out = "done\n", .err = "oops\n", .exit = 1});
    log::Capture cap;
    Args commands = {"c:10,20", "t:say \"hi\"", "w:50"};
    auto r = system::cliclick_exec(commands, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(r->commands_executed, 3u);
    EXPECT_EQ(r->stdout, "done\n");
    EXPECT_EQ(r->stderr, "oops\n");
    EXPECT_EQ(tools.args("cliclick"), commands);
    EXPECT_TRUE(cap.contains(logged(R"(system.cliclick_exec 3 cmds: ["c:10,20", "t:say \"hi\"", "w:50"])")));
}

TEST_F(ActionsTest, CliclickRefusesBeforeAnythingRuns) {
    tools.add("cliclick", {});
    const std::vector<std::pair<Args, std::string>> cases = {
        {{}, "invalid argument: commands array is empty"},
        {{"c:1,1", ""}, "invalid argument: empty command in array"},
        {{"c:1,1", "zz:1"}, "invalid argument: unrecognized cliclick verb: 'zz:1' (valid: c:, dc:, t:, kp:, w:, etc.)"},
    };
    for (const auto& [commands, text] : cases) {
        auto r = system::cliclick_exec(commands, 5);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), text);
    }
    EXPECT_FALSE(tools.ran("cliclick"));
}

TEST_F(ActionsTest, CliclickTimeOut) {
    tools.add("cliclick", {.before_exit = "sleep 30"});
    auto r = system::cliclick_exec({"w:100000"}, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "subprocess timed out after 0s");
}

// Mouse position

TEST_F(ActionsTest, MousePosition) {
    tools.add("cliclick", {.out = "640,-12\n"});
    auto r = system::mouse_position();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, (system::MousePosition{640, -12}));
    EXPECT_EQ(tools.args("cliclick"), Args{"p"});
}

TEST_F(ActionsTest, MousePositionIgnoresTheExitStatusButNotTheOutput) {
    tools.add("cliclick", {.out = "1,2\n", .exit = 1});
    auto ok = system::mouse_position();
    ASSERT_TRUE(ok.has_value()) << ok.error().display();
    EXPECT_EQ(*ok, (system::MousePosition{1, 2}));

    tools.add("cliclick", {.out = "Accessibility privileges not enabled\n", .exit = 1});
    auto bad = system::mouse_position();
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(),
              "invalid argument: cannot parse cliclick p output: \"Accessibility privileges not enabled\"");
}

// System information

TEST_F(ActionsTest, SystemInfoFromTheTools) {
    tools.add("hostname", {.out = "  studio.local\n"});
    tools.add("sw_vers", {.out = "14.2.1\n", .exit = 1});  // any status: the output counts
    auto info = system::system_info();
    EXPECT_EQ(info.os, "macos");
    EXPECT_EQ(info.os_version, "14.2.1");
    EXPECT_EQ(info.arch, "x86_64");
    EXPECT_EQ(info.hostname, "studio.local");
    EXPECT_EQ(tools.args("sw_vers"), Args{"-productVersion"});
    EXPECT_EQ(tools.args("hostname"), Args{});
}

TEST(ActionsMissingToolsTest, SystemInfoWithNeitherTool) {
    RecordingTools none(/*only=*/true);
    auto info = system::system_info();
    EXPECT_EQ(info.os, "macos");
    EXPECT_EQ(info.arch, "x86_64");
    EXPECT_EQ(info.os_version, "");
    EXPECT_EQ(info.hostname, "");
}

// Application launch

TEST_F(ActionsTest, LaunchFlagAndArguments) {
    struct Case {
        std::string target;
        std::optional<Args> args;
        Args expected;
    };
    const std::vector<Case> cases = {
        {"com.apple.Safari", std::nullopt, {"-b", "com.apple.Safari"}},
        {"Safari.app", std::nullopt, {"-b", "Safari.app"}},
        {"Visual Studio Code", std::nullopt, {"-a", "Visual Studio Code"}},
        {"My App 2.0", std::nullopt, {"-a", "My App 2.0"}},
        {"Finder", Args{}, {"-a", "Finder"}},
        {"Finder", Args{"--new", "x y"}, {"-a", "Finder", "--args", "--new", "x y"}},
        {"com.example.app", Args{"-v"}, {"-b", "com.example.app", "--args", "-v"}},
    };
    for (const auto& c : cases) {
        tools.add("open", {});
        log::Capture cap;
        auto r = system::app_launch(c.target, c.args);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(tools.args("open"), c.expected) << c.target;
        EXPECT_TRUE(cap.contains(logged("system.app_launch " + c.expected[0] + " " + c.target)));
    }
}

TEST_F(ActionsTest, LaunchFailures) {
    tools.add("open", {.err = "Unable to find application named 'Nope'\n", .exit = 1});
    auto r = system::app_launch("Nope", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "subprocess exited with status 1: Unable to find application named 'Nope'\n");

    RecordingTools fresh;
    fresh.add("open", {});
    auto empty = system::app_launch("", Args{"x"});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().display(), "invalid argument: target is empty");
    EXPECT_FALSE(fresh.ran("open"));
}

}  // namespace
}  // namespace brenik::test
