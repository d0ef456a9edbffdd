#include "executor_fixture.h"
#include "platform/log.h"

namespace brenik::executor::testing {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Adds `start`, which hides whether a command was parked and always yields a stream id.
class StreamTest : public ExecutorTest {
protected:
    // Starts a stream, confirming it when it is parked; its id.
    std::string start(const std::string& command, std::uint64_t timeout_secs = 60) {
        // The same `timeoutSec` goes to the first call and to the confirmation, so a parked
        // command keeps the requested time-out.
        auto r = call("exec_stream", {{"command", command}, {"timeoutSec", timeout_secs}});
        EXPECT_TRUE(r.ok) << r.value;
        if (r.value["status"] == "pending_confirm")
            r = call("confirm_stream", {{"pendingId", r.value["pendingId"]}, {"approved", true}, {"timeoutSec", timeout_secs}});
        EXPECT_EQ(r.value["status"], "completed") << command;
        EXPECT_TRUE(is_stream_id(r.value["streamId"])) << r.value;
        // Returns an empty id when the reply has none. The EXPECTs above have already recorded the
        // failure.
        return r.value["streamId"].is_string() ? r.value["streamId"].get<std::string>() : "";
    }
};

TEST_F(StreamTest, ReadOnlyCommandStartsAtOnce) {
    log::Capture logs;
    auto r = call("exec_stream", {{"command", "echo a; echo b"}});
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(is_stream_id(r.value["streamId"])) << r.value;
    std::string id = r.value["streamId"];
    // A stream that starts at once has a null `pendingId`, and its keys are camelCase.
    EXPECT_EQ(r.value, (Json{{"status", "completed"},
                             {"streamId", id},
                             {"pendingId", nullptr},
                             {"level", "L0Read"},
                             {"classificationReason", "echo is read-only"}}));
    ASSERT_TRUE(wait_done(id));
    auto events = events_of(id);
    // Exactly two data events and one done event, with nothing else for this id.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "exec://" + id + "/data");
    EXPECT_EQ(events[0].payload, (Json{{"stream", "stdout"}, {"data", "a"}}));
    EXPECT_EQ(events[1].payload, (Json{{"stream", "stdout"}, {"data", "b"}}));
    EXPECT_EQ(events[2].name, "exec://" + id + "/done");
    EXPECT_EQ(events[2].payload, (Json{{"exitCode", 0}, {"error", nullptr}}));
    EXPECT_TRUE(logs.contains("INFO brenik_app_lib::executor: executor: streaming [L0Read] echo a; echo b (id=" + id + ")"));
    // The stream may still be listed just after its done event, so this check polls until it is
    // gone.
    EXPECT_TRUE(test::eventually([&] { return !listed(streams(), id); }));
}

TEST_F(StreamTest, LinesAndEndsAsTheCommandWroteThem) {
    // Each case gives the expected (stream, data) lines in order and the `exitCode`. `\r\n` ends a
    // line like `\n`, a blank line still counts, text without a final newline is a last line, and
    // a shell killed by a signal reports a null exit code.
    struct Case {
        std::string command;
        Lines lines;
        Json exit_code;
    } cases[] = {
        {"printf 'a'", {{"stdout", "a"}}, 0},
        {"printf 'x\\r\\ny\\n\\n'", {{"stdout", "x"}, {"stdout", "y"}, {"stdout", ""}}, 0},
        {"echo oops >&2; exit 2", {{"stderr", "oops"}}, 2},
        // Not UTF-8: replaced, and the stream goes on to its end.
        {"printf 'a\\377\\n'; echo after", {{"stdout", "a\xef\xbf\xbd"}, {"stdout", "after"}}, 0},
        {"echo \"q\\\"uote\\\\\"; printf '\\001\\n'", {{"stdout", "q\"uote\\"}, {"stdout", "\x01"}}, 0},
        {"kill -KILL $$", {}, nullptr},
        {"cat", {}, 0},  // standard input is /dev/null
    };
    // Each case runs through `start`, so any case that is parked is confirmed first.
    for (const auto& c : cases) {
        std::string id = start(c.command);
        ASSERT_TRUE(wait_done(id)) << c.command;
        EXPECT_EQ(lines_of(id), c.lines) << c.command;
        EXPECT_EQ(done_of(id), (Json{{"exitCode", c.exit_code}, {"error", nullptr}})) << c.command;
        // No data event may follow the done event.
        EXPECT_EQ(events_of(id).back().name, "exec://" + id + "/done") << c.command;
    }
}

// 20000 numbered lines, then one line of 20000 `x` that `echo` ends, make 20001 lines.
TEST_F(StreamTest, ManyLinesArriveInOrder) {
    // A generous time-out: this is about order, and a sanitizer build is slow.
    std::string id = start("seq 1 20000; head -c 20000 /dev/zero | tr '\\0' x; echo", 600);
    // The wait is real time, so it is far longer than the scaled test second.
    ASSERT_TRUE(wait_done(id, 120s));
    ASSERT_EQ(done_of(id), (Json{{"exitCode", 0}, {"error", nullptr}}));
    auto lines = lines_of(id);
    ASSERT_EQ(lines.size(), 20001u);
    // An ASSERT stops at the first line out of order instead of reporting thousands of them.
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(lines[static_cast<std::size_t>(i)].second, std::to_string(i + 1));
    EXPECT_EQ(lines.back().second, std::string(20000, 'x'));
}

TEST_F(StreamTest, TimeOutEndsTheRunAndEverythingItStarted) {
    test::TempDir dir;
    auto file = dir.path() / "child.pid";
    // `wait` keeps the shell alive on the background sleep, so the 10-unit time-out (2 s real)
    // fires while the run is still going.
    std::string id = start("echo started; sleep 30 & echo $! > " + file.string() + "; wait", 10);
    ASSERT_TRUE(wait_done(id));
    // A time-out gives a null exit code and an error naming the requested seconds.
    EXPECT_EQ(done_of(id), (Json{{"exitCode", nullptr}, {"error", "timeout after 10s"}}));
    // `read_pid` waits until the file holds a whole line ending in a newline.
    int grandchild = read_pid(file);
    ASSERT_GT(grandchild, 0);
    // The background sleep is a grandchild of the run, and it must die with the run.
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(grandchild); }));
    EXPECT_TRUE(test::eventually([&] { return !listed(streams(), id); }));
}

TEST_F(StreamTest, KillStopsTheStreamWithoutAnEndEvent) {
    test::TempDir dir;
    auto file = dir.path() / "child.pid";
    log::Capture logs;
    std::string id = start("sleep 30 & echo $! > " + file.string() + "; wait");
    int grandchild = read_pid(file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(listed(streams(), id));

    auto killed = call("exec_kill", {{"streamId", id}});
    // True because the stream is still running on its background sleep.
    EXPECT_EQ(killed.value, true);
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(grandchild); }));
    EXPECT_FALSE(listed(streams(), id));
    // Killing again, or killing an id that was never issued, returns false.
    EXPECT_EQ(call("exec_kill", {{"streamId", id}}).value, false);
    EXPECT_EQ(call("exec_kill", {{"streamId", "stream_0"}}).value, false);
    EXPECT_TRUE(logs.contains("INFO brenik_app_lib::executor: executor: killed stream " + id));
    // Give a stray end event time to show up.
    std::this_thread::sleep_for(kSecond);
    EXPECT_EQ(done_of(id), nullptr);
}

// Without `wait` the shell exits at once, but the background sleep still holds the output pipe.
// The stream stays open until it is killed.
TEST_F(StreamTest, OutputHeldOpenAfterTheShellEndsKeepsTheStreamUntilKilled) {
    test::TempDir dir;
    auto file = dir.path() / "bg.pid";
    // The time-out no longer applies once the shell has ended: the stream reads on until the pipe closes.
    std::string id = start("sleep 30 & echo $! > " + file.string(), 5);
    int background = read_pid(file);
    ASSERT_GT(background, 0);
    // 7 × 200 ms = 1.4 s, which is past the 5 × 200 ms = 1 s time-out.
    std::this_thread::sleep_for(7 * kSecond);  // past the time-out
    EXPECT_EQ(done_of(id), nullptr);
    EXPECT_TRUE(listed(streams(), id));
    // The kill still finds the stream and also stops the process that held the pipe.
    EXPECT_EQ(call("exec_kill", {{"streamId", id}}).value, true);
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(background); }));
}

TEST_F(StreamTest, KillRightAfterTheAnswerFindsTheStream) {
    // Twenty rounds give the race between the stream ending and the kill a chance to land both
    // ways.
    for (int i = 0; i < 20; ++i) {
        auto r = call("exec_stream", {{"command", "echo x"}});
        std::string id = r.value["streamId"];
        auto killed = call("exec_kill", {{"streamId", id}});
        // Either the kill found it (no end event ever) or it had already ended (exactly one).
        if (killed.value == true) {
            // A short pause gives any stray done event time to appear.
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(done_of(id), nullptr);
        } else {
            ASSERT_TRUE(wait_done(id));
        }
    }
    auto r = call("exec_stream", {{"command", "sleep 30"}, {"autoApproveL1", true}});
    // sleep is on no list: confirm it, then kill at once.
    r = call("confirm_stream", {{"pendingId", r.value["pendingId"]}, {"approved", true}});
    // A kill sent straight after the confirmation still finds the new stream.
    EXPECT_EQ(call("exec_kill", {{"streamId", r.value["streamId"]}}).value, true);
}

TEST_F(StreamTest, ParkedAndRefusedStreams) {
    log::Capture logs;
    auto parked = call("exec_stream", {{"command", "rm x"}});
    ASSERT_TRUE(parked.ok);
    EXPECT_EQ(parked.value["status"], "pending_confirm");
    EXPECT_EQ(parked.value["streamId"], nullptr);
    // Pending ids begin with `cmd_`.
    EXPECT_TRUE(parked.value["pendingId"].get<std::string>().starts_with("cmd_"));

    // Confirmed: started as stored, with the stored level and reason.
    test::TempDir dir;
    auto target = dir.path() / "x";
    // The file is created only after parking. Its removal shows that the command runs at
    // confirmation time, not when it is parked.
    auto parked2 = call("exec_stream", {{"command", "rm " + target.string()}});
    test::write_file(target, "x");
    auto started = call("confirm_stream", {{"pendingId", parked2.value["pendingId"]}, {"approved", true}});
    ASSERT_TRUE(started.ok) << started.value;
    EXPECT_EQ(started.value["status"], "completed");
    // The level and reason are those stored when the command was parked.
    EXPECT_EQ(started.value["level"], "L3Dangerous");
    EXPECT_EQ(started.value["classificationReason"], "rm is a destructive/network/install command");
    EXPECT_EQ(started.value["pendingId"], nullptr);
    ASSERT_TRUE(wait_done(started.value["streamId"]));
    EXPECT_FALSE(test::fs::exists(target));
    EXPECT_TRUE(logs.contains("INFO brenik_app_lib::executor: executor: user approved stream [L3Dangerous] rm " +
                              target.string()));

    auto rejected = call("confirm_stream", {{"pendingId", parked.value["pendingId"]}, {"approved", false}});
    // A rejection returns the error text as the value.
    EXPECT_EQ(rejected.value, "rejected by user");
    EXPECT_TRUE(logs.contains("INFO brenik_app_lib::executor: executor: user rejected (stream) rm x"));
    // The rejected record is gone, so approving it afterwards fails.
    EXPECT_EQ(call("confirm_stream", {{"pendingId", parked.value["pendingId"]}, {"approved", true}}).value,
              "unknown command id");

    // A hard-denied command gets neither a stream id nor a pending id. Nothing is parked and no
    // stream exists afterwards.
    auto denied = call("exec_stream", {{"command", "reboot"}});
    EXPECT_EQ(denied.value, (Json{{"status", "denied"},
                                  {"streamId", nullptr},
                                  {"pendingId", nullptr},
                                  {"level", "Denied"},
                                  {"classificationReason", "matches hard-deny pattern: reboot"}}));
    EXPECT_EQ(call("list_pending").value, Json::array());
    EXPECT_EQ(streams(), Json::array());
}

// A record parked by one kind of call can be confirmed by the other kind, and it then runs in the
// confirming kind's way.
TEST_F(StreamTest, RecordsMoveBetweenBlockingAndStreamedConfirmations) {
    auto parked = call("exec_stream", {{"command", "printf streamed"}});
    auto ran = call("confirm_command", {{"pendingId", parked.value["pendingId"]}, {"approved", true}});
    EXPECT_EQ(ran.value["stdout"], "streamed");  // a blocking run

    parked = call("exec", {{"command", "printf blocking"}});
    // The blocking `exec` reply names its id `pending_id`, and that id is accepted by
    // `confirm_stream`.
    auto started = call("confirm_stream", {{"pendingId", parked.value["pending_id"]}, {"approved", true}});
    std::string id = started.value["streamId"];
    ASSERT_TRUE(wait_done(id));
    EXPECT_EQ(lines_of(id), (Lines{{"stdout", "blocking"}}));
}

TEST_F(StreamTest, MissingShellEndsWithASpawnFailure) {
    // A missing shell path and an empty `SHELL` both fail to spawn.
    for (std::optional<std::string> shell : {std::optional<std::string>("/nonexistent/brenik-shell"), std::optional<std::string>("")}) {
        test::ScopedEnv env("SHELL", shell);
        auto r = call("exec_stream", {{"command", "ls"}});
        // Spawn failure is not reported in the reply: the stream starts, and the failure comes
        // only as its done event.
        ASSERT_EQ(r.value["status"], "completed");
        std::string id = r.value["streamId"];
        ASSERT_TRUE(wait_done(id));
        auto events = events_of(id);
        // One event, the done event, with no data before it.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload,
                  (Json{{"exitCode", nullptr}, {"error", "spawn failed: No such file or directory (os error 2)"}}));
        EXPECT_TRUE(test::eventually([&] { return !listed(streams(), id); }));
    }
    // With `SHELL` unset the run uses bash, shown by `BASH_VERSION` expanding.
    test::ScopedEnv env("SHELL", std::nullopt);
    std::string id = start("echo ${BASH_VERSION:+bash}");
    ASSERT_TRUE(wait_done(id));
    EXPECT_EQ(lines_of(id), (Lines{{"stdout", "bash"}}));
}

TEST_F(StreamTest, ConcurrentStreamsEachEndOnce) {
    std::vector<std::string> ids;
    // Thirty streams run at once, each expected to give 200 data events plus 1 done event, 201 in
    // all.
    for (int i = 0; i < 30; ++i) ids.push_back(start("seq 1 200"));
    for (auto& id : ids) {
        ASSERT_TRUE(wait_done(id));
        auto events = events_of(id);
        ASSERT_EQ(events.size(), 201u);
        EXPECT_EQ(lines_of(id).back().second, "200");
    }
    // After a pause the counts are unchanged, which shows no stream sent a second done event.
    std::this_thread::sleep_for(50ms);
    for (auto& id : ids) EXPECT_EQ(events_of(id).size(), 201u);  // no second end event
    EXPECT_TRUE(test::eventually([&] { return streams().empty(); }));
}

}  // namespace
}  // namespace brenik::executor::testing
