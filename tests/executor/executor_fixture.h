// The executor's dispatcher over an in-process shell, with a short second so time-outs run fast.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "executor/executor.h"
#include "support/fixtures.h"

namespace brenik::executor::testing {

using namespace std::chrono_literals;
using test::TestShell;

// One time-out second in tests.
inline constexpr auto kSecond = 200ms;

class ExecutorTest : public ::testing::Test {
protected:
    ExecutorTest() {
        state->timing.second = kSecond;
        h.app.manage(state);
    }

    test::Harness::Result call(const std::string& cmd, const Json& args = Json::object()) { return h.call(cmd, args); }

    // Runs a command as the page does after the user's yes when it is parked.
    test::Harness::Result run_approved(const std::string& command, std::uint64_t timeout_secs = 60) {
        auto r = call("exec", {{"command", command}, {"timeoutSec", timeout_secs}});
        if (!r.ok || r.value["status"] != "pending_confirm") return r;
        return call("confirm_command", {{"pendingId", r.value["pending_id"]}, {"approved", true}, {"timeoutSec", timeout_secs}});
    }

    // Events of one stream, in order.
    std::vector<TestShell::Event> events_of(const std::string& id) const {
        std::vector<TestShell::Event> out;
        for (auto& e : h.shell.events())
            if (e.name == "exec://" + id + "/data" || e.name == "exec://" + id + "/done") out.push_back(e);
        return out;
    }
    bool wait_done(const std::string& id, std::chrono::milliseconds timeout = 20s) {
        const std::string done = "exec://" + id + "/done";
        std::size_t seen = 0;  // the predicate runs on every event: look at the new ones only
        return h.shell.wait_for(
            [&](const auto& events) {
                if (seen > events.size()) seen = 0;  // cleared meanwhile
                for (; seen < events.size(); ++seen)
                    if (events[seen].name == done) return true;
                return false;
            },
            timeout);
    }
    // The data lines of a finished stream as (stream, data) pairs, and its end payload.
    std::vector<std::pair<std::string, std::string>> lines_of(const std::string& id) const {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& e : events_of(id))
            if (e.name.ends_with("/data")) out.emplace_back(e.payload["stream"], e.payload["data"]);
        return out;
    }
    Json done_of(const std::string& id) const {
        for (auto& e : events_of(id))
            if (e.name.ends_with("/done")) return e.payload;
        return nullptr;
    }
    Json streams() {
        auto r = call("list_streams");
        EXPECT_TRUE(r.ok) << r.value;
        return r.value;
    }
    static bool listed(const Json& ids, const std::string& id) {
        for (auto& v : ids)
            if (v == id) return true;
        return false;
    }

    std::shared_ptr<ExecutorState> state = std::make_shared<ExecutorState>();
    test::Harness h;
};

inline bool is_stream_id(const Json& v) {
    static const std::regex re("stream_[0-9a-f]{32}");
    return v.is_string() && std::regex_match(v.get<std::string>(), re);
}

// Reads a pid a command wrote to `file` (waits for it to appear).
inline int read_pid(const test::fs::path& file) {
    int pid = 0;
    test::eventually([&] {
        auto text = test::read_file(file);
        return !text.empty() && text.back() == '\n' && (pid = std::stoi(text)) > 0;
    });
    return pid;
}

}  // namespace brenik::executor::testing
