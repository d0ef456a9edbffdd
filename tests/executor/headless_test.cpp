// The executor's commands through build/brenik-headless, where a child must never touch the request
// stream on standard input.
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace brenik {
namespace {

using namespace std::chrono_literals;
using test::Driver;

// Returns false for any line without an `event` key, so reply lines carrying only an `id` never
// match.
bool is_event(const Json& line, const std::string& name) { return line.contains("event") && line["event"] == name; }

// Blocking `exec` replies use snake_case keys (`exit_code`, `pending_id`,
// `classification_reason`), while the streamed replies in the next test use camelCase.
TEST(ExecutorHeadless, BlockingRunsAndConfirmations) {
    test::TempHome home;
    Driver d;
    auto r = d.request(1, "exec", {{"command", "echo hi"}});
    EXPECT_EQ(r, (Json{{"id", 1},
                       {"ok", true},
                       {"value",
                        {{"status", "completed"},
                         {"stdout", "hi\n"},
                         {"stderr", ""},
                         {"exit_code", 0},
                         {"pending_id", nullptr},
                         {"level", "L0Read"},
                         {"classification_reason", "echo is read-only"}}}}));

    // A child reading its input sees /dev/null, not the requests that follow.
    d.send(Json{{"id", 2}, {"cmd", "exec"}, {"args", {{"command", "cat; head -c 1 /dev/stdin"}}}});
    // This request is sent before the reply to id 2 arrives, so it is already queued on the
    // driver's standard input while the child runs. A reply for id 3 shows that the child did not
    // consume it.
    d.send(Json{{"id", 3}, {"cmd", "classify_command"}, {"args", {{"command", "ls"}}}});
    auto cat = d.wait_for([](const Json& l) { return l.contains("id") && l["id"] == 2; }, 30s);
    ASSERT_TRUE(cat);
    // Empty output: `cat` hit end of input at once and `head -c 1` found no byte either.
    EXPECT_EQ((*cat)["value"]["stdout"], "");
    auto classified = d.wait_for([](const Json& l) { return l.contains("id") && l["id"] == 3; }, 30s);
    ASSERT_TRUE(classified);
    EXPECT_EQ((*classified)["value"], (Json{{"level", "L0Read"}, {"program", "ls"}, {"reason", "ls is read-only"}}));

    // `rm` is not read-only, so `exec` parks it and returns a pending id instead of running it.
    auto parked = d.request(4, "exec", {{"command", "rm nothing"}});
    std::string id = parked["value"]["pending_id"];
    auto listing = d.request(5, "list_pending");
    ASSERT_EQ(listing["value"].size(), 1u);
    EXPECT_EQ(listing["value"][0]["id"], id);
    EXPECT_EQ(d.request(6, "confirm_command", {{"pendingId", id}, {"approved", false}}),
              (Json{{"id", 6}, {"ok", false}, {"error", "rejected by user"}}));
    // Rejecting removes the parked record, so a second answer for the same id no longer finds it.
    EXPECT_EQ(d.request(7, "confirm_command", {{"pendingId", id}, {"approved", false}})["error"], "unknown command id");
    // The error for a missing `command` names both the argument and the command.
    EXPECT_EQ(d.request(8, "exec", Json::object())["error"],
              "invalid args `command` for command `exec`: command exec missing required key command");
    // The driver writes the run of `echo hi` and its level to its own standard error.
    EXPECT_NE(d.stderr_text().find("executor: running [L0Read] echo hi"), std::string::npos);
}

TEST(ExecutorHeadless, StreamEventsAndKill) {
    test::TempHome home;
    Driver d;
    // `exec_stream` answers `completed` as soon as the stream starts. The output follows later as
    // events, interleaved with other reply lines.
    auto r = d.request(1, "exec_stream", {{"command", "echo one; echo two"}});
    ASSERT_EQ(r["value"]["status"], "completed");
    std::string id = r["value"]["streamId"];
    std::vector<Json> data;
    // Collects each data payload in arrival order while scanning for the matching done event.
    auto done = d.wait_for(
        [&](const Json& l) {
            if (is_event(l, "exec://" + id + "/data")) data.push_back(l["payload"]);
            return is_event(l, "exec://" + id + "/done");
        },
        30s);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["payload"], (Json{{"exitCode", 0}, {"error", nullptr}}));
    EXPECT_EQ(data, (std::vector<Json>{{{"stream", "stdout"}, {"data", "one"}}, {{"stream", "stdout"}, {"data", "two"}}}));

    // `sleep` is parked. Its confirmation starts the stream and returns the `streamId`.
    auto parked = d.request(2, "exec_stream", {{"command", "sleep 30"}});
    auto started = d.request(3, "confirm_stream", {{"pendingId", parked["value"]["pendingId"]}, {"approved", true}});
    std::string sid = started["value"]["streamId"];
    EXPECT_EQ(d.request(4, "list_streams")["value"], Json::array({sid}));
    // `exec_kill` returns true for a live stream and drops it from `list_streams`. A second kill
    // of the same id returns false.
    EXPECT_EQ(d.request(5, "exec_kill", {{"streamId", sid}})["value"], true);
    EXPECT_EQ(d.request(6, "list_streams")["value"], Json::array());
    EXPECT_EQ(d.request(7, "exec_kill", {{"streamId", sid}})["value"], false);
}

}  // namespace
}  // namespace brenik
