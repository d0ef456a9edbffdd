#include "system_bridge/request_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "fake_actions.h"
#include "platform/json_reader.h"
#include "writer_fakes.h"

namespace brenik::system_bridge {
namespace {

using namespace std::chrono_literals;
using fakes::FrameLog;
using fakes::RecordingActions;

class RequestHandler : public ::testing::Test {
protected:
    rt::Runtime runtime{2};
    std::shared_ptr<FrameLog> log = std::make_shared<FrameLog>();
    std::shared_ptr<RecordingActions> actions = std::make_shared<RecordingActions>();
    std::shared_ptr<BridgeSender> sender =
        std::make_shared<BridgeSender>(runtime.executor(), std::make_unique<fakes::RecordingWriter>(log));

    void start(std::string id, std::string action, Json params = nullptr, std::chrono::milliseconds limit = 60s) {
        runtime.spawn(handle_system_request(sender, std::move(id), std::move(action), std::move(params),
                                            RequestContext{&runtime, limit, actions}));
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& f : log->snapshot()) out.push_back(f.kind + " " + f.payload);
        return out;
    }
};

TEST_F(RequestHandler, SuccessReply) {
    actions->result = Json{{"y", 20}, {"x", 10}};
    start("7", "mouse.position");
    ASSERT_TRUE(log->wait_for_count(1));
    EXPECT_EQ(texts(), std::vector<std::string>{R"(text {"type":"system.response","requestId":"7","ok":true,"result":{"x":10,"y":20}})"});
}

TEST_F(RequestHandler, ErrorAndUnknownActionReplies) {
    actions->fail_with = "subprocess timed out after 5s";
    start("a", "applescript.run");
    ASSERT_TRUE(log->wait_for_count(1));
    start("b", "beep");
    ASSERT_TRUE(log->wait_for_count(2));
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           R"(text {"type":"system.response","requestId":"a","ok":false,"error":"subprocess timed out after 5s"})",
                           R"(text {"type":"system.response","requestId":"b","ok":false,"error":"unknown action: beep"})"}));
}

TEST_F(RequestHandler, ThrowingActionIsAWorkerPanic) {
    actions->answer = [](const std::string&) -> ActionResult { throw std::runtime_error("boom"); };
    start("p", "system.info");
    ASSERT_TRUE(log->wait_for_count(1));
    EXPECT_EQ(texts(), std::vector<std::string>{R"(text {"type":"system.response","requestId":"p","ok":false,"error":"worker panic: boom"})"});
}

TEST_F(RequestHandler, TimeoutRepliesOnceWhileTheActionGoesOn) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    actions->answer = [&, released](const std::string&) -> ActionResult {
        released.wait();
        finished = true;
        return Json::object();
    };
    start("slow", "app.frontmost", nullptr, 1s);
    ASSERT_TRUE(log->wait_for_count(1));
    EXPECT_FALSE(finished.load());  // the reply came while the action still ran
    EXPECT_EQ(texts(), std::vector<std::string>{R"(text {"type":"system.response","requestId":"slow","ok":false,"error":"local timeout 1s"})"});
    release.set_value();
    for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(finished.load());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log->snapshot().size(), 1u);  // its late outcome is dropped
}

TEST_F(RequestHandler, TwoSlowRequestsRunAtTheSameTime) {
    // Each action waits until both have started; run one after the other, the first would give up.
    std::atomic<int> started{0};
    actions->answer = [&](const std::string&) -> ActionResult {
        ++started;
        for (int i = 0; i < 2000 && started < 2; ++i) std::this_thread::sleep_for(5ms);
        if (started < 2) return std::unexpected(std::string("ran alone"));
        return Json{{"both", true}};
    };
    start("1", "clipboard.read");
    start("2", "clipboard.read");
    ASSERT_TRUE(log->wait_for_count(2));
    for (auto& t : texts()) EXPECT_NE(t.find(R"("ok":true,"result":{"both":true})"), std::string::npos) << t;
}

TEST_F(RequestHandler, FailedSendIsDropped) {
    log->fail = true;
    start("x", "system.info");
    std::this_thread::sleep_for(200ms);
    log->fail = false;
    start("y", "system.info");
    ASSERT_TRUE(log->wait_for_count(1));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(log->snapshot().size(), 1u);
    EXPECT_NE(log->snapshot()[0].payload.find(R"("requestId":"y")"), std::string::npos);
}

}  // namespace
}  // namespace brenik::system_bridge
