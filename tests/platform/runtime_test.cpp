#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <future>
#include <latch>

namespace brenik::rt {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, RunsEveryJobAtOnceWithoutWaitingForAFreeWorker) {
    BlockingPool pool;
    constexpr int kJobs = 32;
    std::latch all_started(kJobs);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> done{0};
    for (int i = 0; i < kJobs; ++i)
        pool.submit([&, released] {
            all_started.count_down();
            released.wait();
            ++done;
        });
    // Only possible when every job has a worker of its own.
    all_started.wait();
    EXPECT_GE(pool.threads(), static_cast<std::size_t>(kJobs));
    release.set_value();
    while (done < kJobs) std::this_thread::sleep_for(1ms);
}

TEST(BlockingPool, ReusesIdleWorkers) {
    BlockingPool pool;
    for (int i = 0; i < 20; ++i) {
        std::promise<void> p;
        pool.submit([&] { p.set_value(); });
        p.get_future().wait();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_LE(pool.threads(), 2u);
}

TEST(Runtime, RunBlockingResumesTheTaskWithTheResult) {
    Runtime rt(2);
    std::promise<int> result;
    rt.spawn([](Runtime& rt, std::promise<int>& result) -> Awaitable<void> {
        int v = co_await rt.run_blocking([] { return 41 + 1; });
        co_await rt.run_blocking([] {});
        result.set_value(v);
    }(rt, result));
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), 42);
}

TEST(Runtime, AbortEndsATaskAtItsCurrentWait) {
    Runtime rt(2);
    std::atomic<bool> reached_end{false};
    Task t = rt.spawn([](std::atomic<bool>& end) -> Awaitable<void> {
        co_await sleep_for(1h);
        end = true;
    }(reached_end));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(t.finished());
    t.abort();
    for (int i = 0; i < 1000 && !t.finished(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(t.finished());
    EXPECT_FALSE(reached_end);
}

}  // namespace
}  // namespace brenik::rt

namespace brenik::rt {
namespace {

// Each round trip must leave the task's strand intact (a double release once freed it mid-run).
TEST(Runtime, RunBlockingRoundTripsKeepTheTaskAlive) {
    Runtime rt(2);
    for (int i = 0; i < 100; ++i) {
        std::promise<std::string> result;
        rt.spawn([](Runtime& rt, std::promise<std::string>& result) -> Awaitable<void> {
            std::string text = "a text longer than the small-string buffer";
            auto job = [text] { return text + "!"; };
            std::string v = co_await rt.run_blocking(std::move(job));
            result.set_value(v);
        }(rt, result));
        auto f = result.get_future();
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(f.get(), "a text longer than the small-string buffer!");
    }
}

}  // namespace
}  // namespace brenik::rt

namespace brenik::rt {
namespace {

thread_local int tls_marker;
[[gnu::noinline]] int* marker_of_this_thread() { return &tls_marker; }

// Some compilers keep a thread-local's address across a co_await; a task resumed on another thread
// would then use the first thread's thread-locals (Asio's per-thread memory caches among them).
TEST(Runtime, ATaskResumedOnAnotherThreadSeesThatThreadsLocals) {
    Runtime rt(4);
    std::promise<int> result;
    rt.spawn([](std::promise<int>& result) -> Awaitable<void> {
        int wrong = 0;
        for (int i = 0; i < 2000; ++i) {
            tls_marker = i;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            if (&tls_marker != marker_of_this_thread()) ++wrong;
        }
        result.set_value(wrong);
    }(result));
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(f.get(), 0);
}

}  // namespace
}  // namespace brenik::rt
