// The nine page commands through the dispatcher and the headless driver.
#include <gtest/gtest.h>

#include <future>

#include "lib/dispatcher.h"
#include "platform/pasteboard.h"
#include "recording_tools.h"

namespace brenik::test {
namespace {

// The reply exactly as sent (key order included).
Reply raw_call(App& app, const std::string& cmd, const Json& args) {
    // The promise is shared with the callback, so it stays alive even if the reply arrives after
    // raw_call has given up and returned.
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    handle_program_request(app, Request{cmd, Payload(args), "brenik://localhost/index.html",
                                        [p](Reply r) { p->set_value(std::move(r)); }});
    // With no reply after 60s the test gets a failed Reply whose JSON text is a quoted marker, so
    // the comparisons fail visibly instead of hanging.
    if (f.wait_for(60s) != std::future_status::ready) return Reply{false, "\"<test: no reply>\""};
    return f.get();
}

// Each test gets a fresh Harness and fake tools; call goes through raw_call so Reply::json is the
// exact text, key order included.
class CommandsTest : public ::testing::Test {
protected:
    Harness h;
    RecordingTools tools;
    Reply call(const std::string& cmd, const Json& args = Json::object()) { return raw_call(h.app, cmd, args); }
};

// One command, its arguments, the expected ok flag and the exact reply text.
struct ReplyCase {
    std::string name;
    std::string cmd;
    Json args;
    bool ok;
    std::string reply;  // the exact JSON text
};

TEST_F(CommandsTest, RepliesAndKeyOrders) {
    // osascript prints on both streams and exits 2; applescript_run reports that status inside a
    // successful record, while notification_show and app_frontmost turn the same exit into an
    // error carrying stderr.
    tools.add("osascript", {.out = "out\n", .err = "err\n", .exit = 2});
    // cliclick exits 1, yet cliclick_exec still succeeds with commands_executed 2 for the two
    // commands, and mouse_position parses "5,6\n" into [5,6].
    tools.add("cliclick", {.out = "5,6\n", .exit = 1});
    tools.add("hostname", {.out = "box\n"});
    tools.add("sw_vers", {.out = "14.0\n"});
    tools.add("open", {});
    const std::vector<ReplyCase> cases = {
        {"script record", "applescript_run", {{"script", "x"}}, true,
         R"({"stdout":"out\n","stderr":"err\n","exit_code":2})"},
        {"script timeout null", "applescript_run", {{"script", "x"}, {"timeoutSec", nullptr}}, true,
         R"({"stdout":"out\n","stderr":"err\n","exit_code":2})"},
        {"cliclick record", "cliclick_exec", {{"commands", {"p", "c:1,1"}}}, true,
         R"({"stdout":"5,6\n","stderr":"","exit_code":1,"commands_executed":2})"},
        {"mouse array", "mouse_position", Json::object(), true, "[5,6]"},
        {"system record", "system_info", Json::object(), true,
         R"({"os":"macos","os_version":"14.0","arch":"x86_64","hostname":"box"})"},
        {"launch null", "app_launch", {{"target", "Finder"}}, true, "null"},
        {"notification exit", "notification_show", {{"title", "t"}, {"body", "b"}}, false,
         R"("subprocess exited with status 2: err\n")"},
        {"frontmost exit", "app_frontmost", Json::object(), false, R"("subprocess exited with status 2: err\n")"},
        {"empty commands", "cliclick_exec", {{"commands", Json::array()}}, false,
         R"("invalid argument: commands array is empty")"},
        {"empty target", "app_launch", {{"target", ""}}, false, R"("invalid argument: target is empty")"},
        {"script missing", "applescript_run", Json::object(), false,
         R"("invalid args `script` for command `applescript_run`: command applescript_run missing required key script")"},
        {"body missing", "notification_show", {{"title", "t"}}, false,
         R"("invalid args `body` for command `notification_show`: command notification_show missing required key body")"},
    };
    for (const auto& c : cases) {
        Reply r = call(c.cmd, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.json, c.reply) << c.name;
    }
}

TEST_F(CommandsTest, TimeoutArgumentMustBeANonNegativeInteger) {
    tools.add("osascript", {.before_exit = "sleep 30"});
    // A negative, a fraction and a numeric string are each rejected as arguments before anything
    // runs, which tools.ran confirms below.
    for (const Json& bad : {Json(-1), Json(1.5), Json("3")}) {
        auto r = h.call("applescript_run", {{"script", "delay 30"}, {"timeoutSec", bad}});
        ASSERT_FALSE(r.ok);
        // rfind with position 0 checks only the prefix, leaving the reason after it unchecked.
        EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `timeoutSec` for command `applescript_run`: ", 0), 0u)
            << r.value;
    }
    EXPECT_FALSE(tools.ran("osascript"));
    // Zero passes argument checks and makes the run time out at once against the fake's 30s sleep.
    auto zero = h.call("applescript_run", {{"script", "delay 30"}, {"timeoutSec", 0}});
    EXPECT_FALSE(zero.ok);
    EXPECT_EQ(zero.value, Json("subprocess timed out after 0s"));
}

TEST_F(CommandsTest, OptionalArgumentsAbsentOrNull) {
    tools.add("osascript", {});
    tools.add("open", {});
    using Args = std::vector<std::string>;
    // "$absent" is a marker meaning the key is left out; a null subtitle and a missing one must
    // give the same osascript arguments.
    for (const Json& sub : {Json(nullptr), Json("$absent")}) {
        Json a = {{"title", "T"}, {"body", "B"}};
        if (sub.is_null()) a["subtitle"] = nullptr;
        ASSERT_TRUE(h.call("notification_show", a).ok);
        EXPECT_EQ(tools.args("osascript"), (Args{"-e", R"(display notification "B" with title "T")"}));
    }
    // An empty subtitle is not treated as missing: it is passed on as subtitle "".
    ASSERT_TRUE(h.call("notification_show", {{"title", "T"}, {"body", "B"}, {"subtitle", ""}}).ok);
    EXPECT_EQ(tools.args("osascript"), (Args{"-e", R"(display notification "B" with title "T" subtitle "")"}));

    // A null, empty or missing args value adds no --args to the open call.
    for (const Json& args : {Json(nullptr), Json::array(), Json("$absent")}) {
        Json a = {{"target", "Finder"}};
        if (args != Json("$absent")) a["args"] = args;
        ASSERT_TRUE(h.call("app_launch", a).ok);
        EXPECT_EQ(tools.args("open"), (Args{"-a", "Finder"}));
    }
    // A non-empty args list is appended after --args.
    ASSERT_TRUE(h.call("app_launch", {{"target", "Finder"}, {"args", {"a"}}}).ok);
    EXPECT_EQ(tools.args("open"), (Args{"-a", "Finder", "--args", "a"}));
}

TEST(CommandsWithoutDisplayTest, ClipboardAnswersTheInitText) {
    // DISPLAY is unset and the already open general pasteboard is closed, so the harness's
    // clipboard calls must try to connect without a display and answer with the init text.
    ScopedEnv no_display("DISPLAY", std::nullopt);
    pasteboard::close_general();
    Harness h;
    const std::string init =
        "clipboard: init: The selected clipboard is not supported with the current system configuration.";
    auto read = h.call("clipboard_read");
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.value, Json(init));
    auto write = h.call("clipboard_write", {{"text", "x"}});
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.value, Json(init));
}

TEST(HeadlessDesktopCommandsTest, AnswersThroughTheDriver) {
    RecordingTools tools;
    tools.add("cliclick", {.out = "10,20\n"});
    tools.add("hostname", {.out = "headless-box\n"});
    // The driver runs without DISPLAY; commands that run tools still answer, and only the
    // clipboard fails with the init text.
    Driver d({{"DISPLAY", std::nullopt}});
    auto pos = d.request(1, "mouse_position");
    EXPECT_EQ(pos["ok"], true) << pos;
    EXPECT_EQ(pos["value"], Json::array({10, 20}));
    auto info = d.request(2, "system_info");
    EXPECT_EQ(info["value"]["hostname"], "headless-box") << info;
    EXPECT_EQ(info["value"]["os"], "macos");
    auto bad = d.request(3, "cliclick_exec", {{"commands", {"zz"}}});
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["error"], "invalid argument: unrecognized cliclick verb: 'zz' (valid: c:, dc:, t:, kp:, w:, etc.)");
    auto clip = d.request(4, "clipboard_read");
    EXPECT_EQ(clip["error"],
              "clipboard: init: The selected clipboard is not supported with the current system configuration.");
    // The refused command list must not appear in the program's standard error.
    EXPECT_EQ(d.stderr_text().find("system.cliclick_exec"), std::string::npos) << "a refused list is not logged";
}

}  // namespace
}  // namespace brenik::test
