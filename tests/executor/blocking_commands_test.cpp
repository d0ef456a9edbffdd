/*
 * Drives the executor's exec, confirm_command, list_pending and classify_command commands through
 * the fixture's call and run_approved helpers, comparing the JSON they answer key by key or whole.
 * exec classifies a line first: read-only lines run at once, sandbox writes run only with
 * autoApproveL1, higher levels are parked under a cmd_ id, and denied lines are refused without
 * being stored. confirm_command settles a parked record once, running its stored text with its
 * stored level and reason. Further cases cover output capture, time-outs, the SHELL variable,
 * argument errors and log lines.
 */
#include <signal.h>

#include "executor_fixture.h"
#include "platform/log.h"

namespace brenik::executor::testing {
namespace {

// The classifier's reason for echo, part of the exact result a read-only run must answer.
const std::string kEchoReason = "echo is read-only";

TEST_F(ExecutorTest, ExecRunsReadOnlyCommandsAtOnce) {
    // The second argument set shows that explicit nulls for timeoutSec and autoApproveL1 behave as
    // if the keys were absent.
    for (const Json& args : {Json{{"command", "echo hi"}},
                             Json{{"command", "echo hi"}, {"timeoutSec", nullptr}, {"autoApproveL1", nullptr}}}) {
        auto r = call("exec", args);
        ASSERT_TRUE(r.ok) << args << r.value;
        EXPECT_EQ(r.value, (Json{{"status", "completed"},
                                 {"stdout", "hi\n"},
                                 {"stderr", ""},
                                 {"exit_code", 0},
                                 {"pending_id", nullptr},
                                 {"level", "L0Read"},
                                 {"classification_reason", kEchoReason}}))
            << args;
    }
    auto r = call("exec", {{"command", "false"}});
    EXPECT_EQ(r.value["status"], "completed");  // a failing command is no error
    EXPECT_EQ(r.value["exit_code"], 1);
}

// Each stream and the exit are reported as they came: exit 3 gives exit_code 3, a shell ended by
// SIGTERM gives a null exit_code after its earlier output, and the invalid UTF-8 bytes \377 and
// \300 each come back as U+FFFD (EF BF BD). cat and read see end of input at once, so read leaves
// x empty and prints [].
TEST_F(ExecutorTest, RunsReportOutputAndExitAsTheyCame) {
    struct Case {
        std::string command;
        std::string stdout_text, stderr_text;
        Json exit_code;
    } cases[] = {
        {"echo out; echo err >&2; exit 3", "out\n", "err\n", 3},
        {"echo a; kill -TERM $$", "a\n", "", nullptr},
        {"printf 'a\\377b\\300\\n'", "a\xef\xbf\xbd" "b\xef\xbf\xbd\n", "", 0},
        // Standard input is /dev/null: the command never waits on the program's input.
        {"cat", "", "", 0},
        {"read x; echo \"[$x]\"", "[]\n", "", 0},
    };
    for (const auto& c : cases) {
        auto r = run_approved(c.command);
        ASSERT_TRUE(r.ok) << c.command << r.value;
        EXPECT_EQ(r.value["status"], "completed") << c.command;
        EXPECT_EQ(r.value["stdout"], c.stdout_text) << c.command;
        EXPECT_EQ(r.value["stderr"], c.stderr_text) << c.command;
        EXPECT_EQ(r.value["exit_code"], c.exit_code) << c.command;
    }
}

TEST_F(ExecutorTest, LargeOutputComesBackWhole) {
    // Writes 1 MiB to stdout and then 1 MiB to stderr; stdout stays open until the shell exits
    // while stderr's megabyte exceeds a pipe buffer, so the run can only finish if stderr is read
    // while stdout is still open.
    auto r = run_approved("head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2", 300);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["stdout"], std::string(1 << 20, 'a'));
    EXPECT_EQ(r.value["stderr"], std::string(1 << 20, 'b'));
    EXPECT_EQ(r.value["exit_code"], 0);
}

TEST_F(ExecutorTest, GatingByLevel) {
    test::TempDir dir;
    // A directory under /tmp made unique by process id and temp folder name; a path below /tmp
    // classifies as a sandbox write (L1).
    std::string inside = "/tmp/brenik-exec-" + std::to_string(::getpid()) + "-" + dir.path().filename().string();
    struct Case {
        std::string command;
        bool auto_l1;
        std::string status, level;
    } cases[] = {
        {"mkdir " + inside, false, "pending_confirm", "L1WriteSandbox"},
        {"mkdir " + inside, true, "completed", "L1WriteSandbox"},
        {"mkdir /etc/brenik-x", true, "pending_confirm", "L2WriteOutside"},
        {"rm x", true, "pending_confirm", "L3Dangerous"},
        {"reboot", true, "denied", "Denied"},
    };
    // The same mkdir is parked without autoApproveL1 and runs with it; autoApproveL1 does not lift
    // the L2 or L3 lines, and reboot is denied outright.
    for (const auto& c : cases) {
        auto r = call("exec", {{"command", c.command}, {"autoApproveL1", c.auto_l1}});
        ASSERT_TRUE(r.ok) << c.command << r.value;
        EXPECT_EQ(r.value["status"], c.status) << c.command;
        EXPECT_EQ(r.value["level"], c.level) << c.command;
        // A parked command has run nothing yet: empty output, a null exit_code, and an id
        // beginning with cmd_.
        if (c.status == "pending_confirm") {
            EXPECT_TRUE(r.value["pending_id"].get<std::string>().starts_with("cmd_")) << c.command;
            EXPECT_EQ(r.value["exit_code"], nullptr);
            EXPECT_EQ(r.value["stdout"], "");
            EXPECT_EQ(r.value["stderr"], "");
        } else {
            EXPECT_EQ(r.value["pending_id"], nullptr);
        }
    }
    // The directory exists only because the auto-approved case ran; it is removed here by hand.
    EXPECT_TRUE(test::fs::is_directory(inside));
    test::fs::remove(inside);
}

TEST_F(ExecutorTest, RefusedCommandsAreNotStored) {
    // A denied line still answers ok, with stderr set to "denied: " followed by the classification
    // reason; the empty pending list shows nothing was stored.
    auto r = call("exec", {{"command", "reboot"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, (Json{{"status", "denied"},
                             {"stdout", ""},
                             {"stderr", "denied: matches hard-deny pattern: reboot"},
                             {"exit_code", nullptr},
                             {"pending_id", nullptr},
                             {"level", "Denied"},
                             {"classification_reason", "matches hard-deny pattern: reboot"}}));
    EXPECT_EQ(call("list_pending").value, Json::array());
}

TEST_F(ExecutorTest, PendingRecordsAndTheirSettlement) {
    log::Capture logs;
    // printf is on no word list, so the line is parked as L3; its leading and doubled spaces are
    // kept in the record, the run and the log line.
    auto parked = call("exec", {{"command", "  printf  'x%s' Y"}});
    ASSERT_TRUE(parked.ok);
    std::string id = parked.value["pending_id"];

    auto listing = call("list_pending");
    ASSERT_EQ(listing.value.size(), 1u);
    const Json& rec = listing.value[0];
    EXPECT_EQ(rec["id"], id);
    EXPECT_EQ(rec["command"], "  printf  'x%s' Y");  // as sent
    EXPECT_EQ(rec["level"], "L3Dangerous");
    EXPECT_EQ(rec["reason"], "unknown command 'printf', requiring user confirmation");
    EXPECT_TRUE(rec["created_at"].get<std::string>().ends_with("+00:00")) << rec["created_at"];

    // Approved: runs as stored, not classified again, answered with the stored level and reason.
    auto ran = call("confirm_command", {{"pendingId", id}, {"approved", true}});
    ASSERT_TRUE(ran.ok) << ran.value;
    EXPECT_EQ(ran.value["status"], "completed");
    EXPECT_EQ(ran.value["stdout"], "xY");
    EXPECT_EQ(ran.value["level"], "L3Dangerous");
    EXPECT_EQ(ran.value["classification_reason"], "unknown command 'printf', requiring user confirmation");
    EXPECT_EQ(call("list_pending").value, Json::array());

    // Rejected, then settled twice.
    id = call("exec", {{"command", "rm nothing"}}).value["pending_id"];
    // A rejection answers an error and removes the record, so confirming the same id again gives
    // "unknown command id", as does an id of the same shape that is not pending.
    auto rejected = call("confirm_command", {{"pendingId", id}, {"approved", false}});
    EXPECT_EQ(rejected.ok, false);
    EXPECT_EQ(rejected.value, "rejected by user");
    auto again = call("confirm_command", {{"pendingId", id}, {"approved", true}});
    EXPECT_EQ(again.value, "unknown command id");
    EXPECT_EQ(call("confirm_command", {{"pendingId", "cmd_1"}, {"approved", true}}).value, "unknown command id");

    // The three spaces after [L3Dangerous] are one separator plus the command's two leading
    // spaces.
    EXPECT_TRUE(logs.contains("INFO brenik_app_lib::executor: executor: user approved [L3Dangerous]   printf  'x%s' Y"));
    EXPECT_TRUE(logs.contains("INFO brenik_app_lib::executor: executor: user rejected rm nothing"));
}

// Only a command that actually runs logs a line; the parked rm and the denied reboot add nothing
// under the executor's target.
TEST_F(ExecutorTest, ExecLogsTheRunButNotParkedOrRefusedLines) {
    log::Capture logs;
    call("exec", {{"command", "echo hi"}});
    call("exec", {{"command", "rm x"}});
    call("exec", {{"command", "reboot"}});
    std::vector<std::string> executor_lines;
    for (auto& l : logs.lines())
        if (l.find("brenik_app_lib::executor") != std::string::npos) executor_lines.push_back(l);
    EXPECT_EQ(executor_lines, std::vector<std::string>{"INFO brenik_app_lib::executor: executor: running [L0Read] echo hi"});
}

// Each bad argument set is refused naming the key and the command, and none of them settles the
// parked rm, so list_pending still holds one record; timeoutSec must fit u64, hence -1 fails.
TEST_F(ExecutorTest, ArgumentErrorsComeBeforeAnythingRuns) {
    auto id = call("exec", {{"command", "rm x"}}).value["pending_id"];
    struct Case {
        std::string cmd;
        Json args;
        std::string error;
    } cases[] = {
        {"exec", Json::object(), "invalid args `command` for command `exec`: command exec missing required key command"},
        {"exec", {{"command", 5}}, "invalid args `command` for command `exec`: invalid type: integer `5`, expected a string"},
        {"confirm_command", {{"pendingId", id}, {"approved", true}, {"timeoutSec", -1}},
         "invalid args `timeoutSec` for command `confirm_command`: invalid value: integer `-1`, expected u64"},
        {"confirm_command", {{"pendingId", id}}, "invalid args `approved` for command `confirm_command`: command confirm_command missing required key approved"},
    };
    for (const auto& c : cases) {
        auto r = call(c.cmd, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, c.error) << c.cmd << c.args;
    }
    EXPECT_EQ(call("list_pending").value.size(), 1u);  // still pending
    EXPECT_EQ(call("list_pending", Json::array()).value.size(), 1u);
}

TEST_F(ExecutorTest, ClassifyCommandAnswersTheClassification) {
    // An empty line parses to no command: L3, an empty program and the parse-failure reason.
    EXPECT_EQ(call("classify_command", {{"command", ""}}).value,
              (Json{{"level", "L3Dangerous"}, {"program", ""}, {"reason", "could not parse command"}}));
    EXPECT_EQ(call("classify_command", {{"command", "cat ~/.ssh/id_rsa"}}).value,
              (Json{{"level", "L3Dangerous"},
                    {"program", "cat"},
                    {"reason", "cat touches a credential folder, requiring user confirmation"}}));
}

// Each script starts a background sleep and writes its pid to a file; in the first the shell waits
// on it, in the second the shell ends at once while sleep holds the output open. Both must end as
// the error "timeout", and the sleep must then die, so the kill reaches processes beyond the
// shell.
TEST_F(ExecutorTest, TimeOutKillsEverythingTheCommandStarted) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"sleeping", "sleep 30 & echo $! > {pid}; wait"},
        // The shell ends at once; the background child keeps its output open.
        {"background", "sleep 30 & echo $! > {pid}"},
    };
    for (const auto& c : cases) {
        auto file = dir.path() / (std::string(c.name) + ".pid");
        std::string script = c.script;
        // 5 is the length of "{pid}", replaced by the pid file's path.
        script.replace(script.find("{pid}"), 5, file.string());
        auto r = run_approved(script, 10);  // 10 short seconds: time for the shell to start its child
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.value, "timeout") << c.name;
        int grandchild = read_pid(file);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(test::eventually([&] { return !test::process_alive(grandchild); })) << c.name;
    }
}

// Here the background sleep writes to /dev/null, so the pipes close as soon as the shell exits and
// the run completes with exit 0 within 5 seconds; the leftover sleep is killed by hand.
TEST_F(ExecutorTest, ExitedCommandWithClosedPipesIsNoTimeOut) {
    test::TempDir dir;
    auto file = dir.path() / "bg.pid";
    auto r = run_approved("sleep 30 >/dev/null 2>&1 & echo $! > " + file.string(), 5);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["exit_code"], 0);
    ::kill(read_pid(file), SIGKILL);
}

// ${BASH_VERSION:+bash} prints bash only under bash, revealing which shell ran; a missing shell
// path and an empty SHELL both fail to start, surfacing as the io error for ENOENT.
TEST_F(ExecutorTest, ShellChoice) {
    struct Case {
        std::optional<std::string> shell;
        bool ok;
        std::string result;
    } cases[] = {
        {std::nullopt, true, "bash\n"},  // unset: /bin/bash
        {"/bin/sh", true, "\n"},
        {"/nonexistent/brenik-shell", false, "io: No such file or directory (os error 2)"},
        {"", false, "io: No such file or directory (os error 2)"},  // set but empty: used as it is
    };
    for (const auto& c : cases) {
        test::ScopedEnv shell("SHELL", c.shell);
        auto r = call("exec", {{"command", "echo ${BASH_VERSION:+bash}"}});
        EXPECT_EQ(r.ok, c.ok) << c.shell.value_or("<unset>");
        // On success only stdout is compared; on failure the whole answer is the error text.
        EXPECT_EQ(c.ok ? r.value["stdout"] : r.value, c.result) << c.shell.value_or("<unset>");
    }
}

TEST_F(ExecutorTest, NulInTheCommandCannotBePassed) {
    // The length argument keeps the NUL inside the 8-byte string; the command is refused with an
    // io error and nothing runs.
    auto r = call("exec", {{"command", std::string("echo a\0b", 8)}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "io: nul byte found in provided data");
}

// Keys come out in declaration order, snake_case for ExecResult and PendingCommand and camelCase
// for StreamStart; display puts "io: " before the message.
TEST(ExecutorRecords, JsonKeysInDeclaredOrder) {
    EXPECT_EQ(json::compact(OJson(ExecResult{ExecStatus::Completed, "o", "e", 0, std::nullopt, RiskLevel::L0Read, "r"})),
              R"({"status":"completed","stdout":"o","stderr":"e","exit_code":0,"pending_id":null,"level":"L0Read","classification_reason":"r"})");
    EXPECT_EQ(json::compact(OJson(StreamStart{ExecStatus::PendingConfirm, std::nullopt, "cmd_1", RiskLevel::L3Dangerous, "r"})),
              R"({"status":"pending_confirm","streamId":null,"pendingId":"cmd_1","level":"L3Dangerous","classificationReason":"r"})");
    EXPECT_EQ(json::compact(OJson(PendingCommand{"cmd_1", "rm x", RiskLevel::L3Dangerous, "r", "t"})),
              R"({"id":"cmd_1","command":"rm x","level":"L3Dangerous","reason":"r","created_at":"t"})");
    EXPECT_EQ(json::compact(OJson(Classification{RiskLevel::Denied, "p", "r"})),
              R"({"level":"Denied","program":"p","reason":"r"})");
    EXPECT_EQ(ExecError::io_error("x (os error 1)").display(), "io: x (os error 1)");
}

}  // namespace
}  // namespace brenik::executor::testing
