// File descriptors of the headless driver do not grow across many blocking runs and streams.
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace brenik {
namespace {

namespace fs = std::filesystem;

std::size_t open_fds(int pid) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(FdLeaks, ExecAndStreamsReleaseTheirDescriptors) {
    test::TempHome home;
    test::Driver d;
    int serial = 0;
    auto run_execs = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto r = d.request(serial++, "exec", {{"command", "true"}});
            ASSERT_EQ(r["ok"], true) << r;
            ASSERT_EQ(r["value"]["status"], "completed") << r;
        }
    };
    auto run_streams = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto r = d.request(serial++, "exec_stream", {{"command", "echo hi"}});
            ASSERT_EQ(r["ok"], true) << r;
            std::string done = "exec://" + r["value"]["streamId"].get<std::string>() + "/done";
            ASSERT_TRUE(d.wait_for([&](const Json& l) { return l.value("event", "") == done; }, std::chrono::seconds(30)))
                << "no end event for stream " << i;
        }
        d.backlog.clear();
    };
    // Warm up: lazily created descriptors (runtime, pidfd watchers) exist after the first runs.
    run_execs(10);
    run_streams(5);
    std::size_t before = open_fds(d.pid());
    run_execs(1000);
    run_streams(100);
    EXPECT_LE(open_fds(d.pid()), before);
}

}  // namespace
}  // namespace brenik
