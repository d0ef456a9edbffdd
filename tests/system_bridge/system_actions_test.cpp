// The nine actions as the bridge runs them (the system module's, fake tools on PATH): result objects
// with their keys in byte order, and the actions' error texts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/json_reader.h"
#include "support/fixtures.h"
#include "system/system.h"
#include "system_bridge/dispatch.h"

namespace brenik::system_bridge {
namespace {

class SystemActions : public ::testing::Test {
protected:
    std::string run(const std::string& action, const char* params = "null") {
        auto r = dispatch_system_action(action, *json::parse_value(params), *system_desktop_actions());
        return r ? "ok " + json::compact(*r) : "error " + r.error();
    }
    test::FakeTools tools;
};

struct Case {
    const char* name;
    const char* tool;  // fake tool name
    const char* body;  // its script
    const char* action;
    const char* params;
    std::string reply;
};

class SystemActionTable : public SystemActions, public ::testing::WithParamInterface<Case> {};

TEST_P(SystemActionTable, RendersTheOutcome) {
    const Case& c = GetParam();
    tools.add(c.tool, c.body);
    EXPECT_EQ(run(c.action, c.params), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, SystemActionTable,
    ::testing::Values(
        Case{"mouse_position", "cliclick", "echo ' 10, -20'", "mouse.position", "{}", R"(ok {"x":10,"y":-20})"},
        Case{"mouse_unparseable", "cliclick", "echo nope", "mouse.position", "{}",
             R"(error invalid argument: cannot parse cliclick p output: "nope")"},
        Case{"frontmost", "osascript", "echo '  Finder'", "app.frontmost", "{}", R"(ok {"name":"Finder"})"},
        Case{"frontmost_fails", "osascript", "echo 'not allowed' >&2; exit 1", "app.frontmost", "{}",
             "error subprocess exited with status 1: not allowed\n"},
        Case{"cliclick", "cliclick", "echo \"$*\"; echo e >&2; exit 1", "cliclick.exec",
             R"({"commands":["c:1,2",5,"t:hi"],"timeoutSec":5})",
             R"(ok {"commandsExecuted":2,"exitCode":1,"stderr":"e\n","stdout":"c:1,2 t:hi\n"})"},
        Case{"cliclick_empty", "cliclick", "exit 0", "cliclick.exec", "null",
             "error invalid argument: commands array is empty"},
        Case{"applescript", "osascript", "cat; echo err >&2; exit 3", "applescript.run", R"({"script":"say \"1\""})",
             R"(ok {"exitCode":3,"stderr":"err\n","stdout":"say \"1\""})"},
        Case{"applescript_killed", "osascript", "kill -9 $$", "applescript.run", R"({"script":"x"})",
             R"(ok {"exitCode":null,"stderr":"","stdout":""})"},
        Case{"applescript_timeout", "osascript", "sleep 5", "applescript.run", R"({"script":"x","timeoutSec":0})",
             "error subprocess timed out after 0s"},
        Case{"notification", "osascript", "exit 0", "notification.show", R"({"title":"T","body":"B"})", "ok {}"},
        Case{"launch", "open", "exit 0", "app.launch", R"({"target":"Safari","args":"x"})", "ok {}"},
        Case{"launch_empty_target", "open", "exit 0", "app.launch", "{}", "error invalid argument: target is empty"},
        Case{"launch_fails", "open", "echo 'Unable to find application named x' >&2; exit 1", "app.launch",
             R"({"target":"x"})", "error subprocess exited with status 1: Unable to find application named x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemActions, SystemInfoKeysInByteOrder) {
    tools.add("hostname", "echo abc");
    tools.add("sw_vers", "[ \"$1\" = -productVersion ] && echo ' 14.2 '");
    EXPECT_EQ(run("system.info"), fmt::format(R"(ok {{"arch":"{}","hostname":"abc","os":"macos","osVersion":"14.2"}})",
                                              system::build_arch()));
}

TEST_F(SystemActions, LaunchPassesOnlyTheStringArguments) {
    auto record = tools.dir() / "open.args";
    tools.add("open", "printf '%s|' \"$@\" > '" + record.string() + "'");
    EXPECT_EQ(run("app.launch", R"({"target":"com.apple.Safari","args":["a",1,"b c"]})"), "ok {}");
    EXPECT_EQ(test::read_file(record), "-b|com.apple.Safari|--args|a|b c|");
}

TEST_F(SystemActions, MissingCliclickNamesItsHint) {
    test::ScopedEnv path("PATH", tools.dir().string());
    EXPECT_EQ(run("cliclick.exec", R"({"commands":["c:1,1"]})"),
              "error `cliclick` is not installed. Install with: brew install cliclick");
}

TEST_F(SystemActions, ClipboardWriteThenRead) {
    auto written = run("clipboard.write", R"({"text":" two words \n"})");
    if (!std::getenv("DISPLAY")) {
        EXPECT_EQ(written.rfind("error clipboard: init: ", 0), 0u) << written;
        return;
    }
    EXPECT_EQ(written, "ok {}");
    EXPECT_EQ(run("clipboard.read"), R"(ok {"text":" two words \n"})");
}

}  // namespace
}  // namespace brenik::system_bridge
