#include "system_bridge/dispatch.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/json_reader.h"
#include "fake_actions.h"

namespace brenik::system_bridge {
namespace {

using fakes::RecordingActions;

Json params_of(const char* text) { return *json::parse_value(text); }

struct Case {
    const char* action;
    const char* params;  // JSON text
    const char* call;    // what the fake saw
};

class DispatchMapsParams : public ::testing::TestWithParam<Case> {};

TEST_P(DispatchMapsParams, CallsTheActionWithItsInputs) {
    RecordingActions fake;
    auto r = dispatch_system_action(GetParam().action, params_of(GetParam().params), fake);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(fake.calls(), std::vector<std::string>{GetParam().call});
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchMapsParams,
    ::testing::Values(
        Case{"app.launch", R"({"target":"Safari","args":["a",1,"b",null]})", R"(app_launch "Safari" ["a","b"])"},
        Case{"app.launch", R"({"target":"Safari"})", R"(app_launch "Safari" none)"},
        Case{"app.launch", R"({"target":"Safari","args":"x"})", R"(app_launch "Safari" [])"},
        Case{"app.launch", R"({"target":5,"args":null})", R"(app_launch "" [])"},
        Case{"app.frontmost", R"({"x":1})", "app_frontmost"},
        Case{"system.info", "null", "system_info"},
        Case{"cliclick.exec", R"({"commands":["c:1,2",3,"t:hi"],"timeoutSec":5})", R"(cliclick_exec ["c:1,2","t:hi"] 5)"},
        Case{"cliclick.exec", R"({"commands":"c:1,2"})", "cliclick_exec [] none"},
        Case{"cliclick.exec", R"({"timeoutSec":0})", "cliclick_exec [] 0"},
        Case{"cliclick.exec", R"({"timeoutSec":18446744073709551615})", "cliclick_exec [] 18446744073709551615"},
        Case{"cliclick.exec", R"({"timeoutSec":5.0})", "cliclick_exec [] none"},
        Case{"cliclick.exec", R"({"timeoutSec":5.5})", "cliclick_exec [] none"},
        Case{"cliclick.exec", R"({"timeoutSec":1e3})", "cliclick_exec [] none"},
        Case{"cliclick.exec", R"({"timeoutSec":-1})", "cliclick_exec [] none"},
        Case{"cliclick.exec", R"({"timeoutSec":"10"})", "cliclick_exec [] none"},
        Case{"cliclick.exec", R"({"timeoutSec":18446744073709551616})", "cliclick_exec [] none"},
        Case{"clipboard.read", "[]", "clipboard_read"},
        Case{"clipboard.write", R"({"text":" two words \n"})", R"(clipboard_write " two words \n")"},
        Case{"clipboard.write", R"("text")", R"(clipboard_write "")"},
        Case{"applescript.run", R"({"script":"say \"hi\"","timeoutSec":2})", R"(applescript_run "say \"hi\"" 2)"},
        Case{"applescript.run", R"({"script":["x"]})", R"(applescript_run "" none)"},
        Case{"notification.show", R"({"title":"T","body":"B","subtitle":""})", R"(notification_show "T" "B" "")"},
        Case{"notification.show", R"({"title":"T","subtitle":7})", R"(notification_show "T" "" none)"},
        Case{"mouse.position", "{}", "mouse_position"}));

TEST(Dispatch, UnknownActionsRunNothing) {
    for (const char* action : {"beep", "Mouse.position", "mouse.position ", "", "system.info\n"}) {
        RecordingActions fake;
        auto r = dispatch_system_action(action, Json::object(), fake);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), std::string("unknown action: ") + action);
        EXPECT_TRUE(fake.calls().empty());
    }
}

TEST(Dispatch, PassesTheActionOutcomeThrough) {
    RecordingActions fake;
    fake.fail_with = "invalid argument: commands array is empty";
    auto r = dispatch_system_action("cliclick.exec", nullptr, fake);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid argument: commands array is empty");
}

TEST(StringsFromJsonArray, KeepsStringsInOrder) {
    EXPECT_EQ(strings_from_json_array(params_of(R"(["a",1,{},"b",null,["c"],"",true])")),
              (std::vector<std::string>{"a", "b", ""}));
    EXPECT_TRUE(strings_from_json_array(params_of("[]")).empty());
}

TEST(ResultObjects, KeysInByteOrder) {
    EXPECT_EQ(json::compact(mouse_position_result(10, -20)), R"({"x":10,"y":-20})");
    EXPECT_EQ(json::compact(system_info_result("macos", "14.2", "x86_64", "abc")),
              R"({"arch":"x86_64","hostname":"abc","os":"macos","osVersion":"14.2"})");
    EXPECT_EQ(json::compact(cliclick_result("o", "e", 1, 2)),
              R"({"commandsExecuted":2,"exitCode":1,"stderr":"e","stdout":"o"})");
    EXPECT_EQ(json::compact(tool_output_result("o\n", "", std::nullopt)), R"({"exitCode":null,"stderr":"","stdout":"o\n"})");
}

}  // namespace
}  // namespace brenik::system_bridge
