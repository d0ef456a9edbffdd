/*
 * Implements the runtime: a blocking pool whose workers share one mutex-guarded state block, tasks
 * run by co_spawn on their own strand and cancelled through a per-task signal, and the threads
 * that run the io_context. submit queues a job and either wakes an idle worker or starts a
 * detached one; workers drain the queue, idle with a time-out, and count themselves out under the
 * lock so the destructor can wait for them.
 */
#include "platform/runtime.h"

#include "platform/log.h"

namespace brenik::rt {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : inner_(std::make_shared<Inner>()) {
    inner_->max_threads = max_threads;
    inner_->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(inner_->mu);
    inner_->stopping = true;
    inner_->cv.notify_all();
    // If workers are still running after shutdown_wait this returns anyway; they keep Inner alive
    // through their own shared_ptr.
    inner_->done_cv.wait_for(lock, shutdown_wait, [&] { return inner_->threads == 0; });
}

void BlockingPool::submit(std::move_only_function<void()> job) {
    std::lock_guard lock(inner_->mu);
    inner_->jobs.push_back(std::move(job));
    // An idle worker is enough only when idle workers cover every queued job: with 1 idle and 2
    // queued, a new thread starts. At max_threads the job just waits in the queue.
    if (inner_->idle >= inner_->jobs.size()) {
        inner_->cv.notify_one();
        return;
    }
    if (inner_->threads < inner_->max_threads) {
        ++inner_->threads;
        // Workers own a share of the pool's state and end on their own (idle time-out or stop).
        std::thread([inner = inner_] { worker(inner); }).detach();
    }
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(inner_->mu);
    return inner_->threads;
}

void BlockingPool::worker(std::shared_ptr<Inner> in) {
    std::unique_lock lock(in->mu);
    for (;;) {
        if (in->jobs.empty()) {
            if (in->stopping) break;
            ++in->idle;
            // False only when the time-out passed with no job and no stop, which ends this thread.
            // On stop, queued jobs are still run before the break above.
            bool woke = in->cv.wait_for(lock, in->idle_timeout, [&] { return !in->jobs.empty() || in->stopping; });
            --in->idle;
            if (!woke) break;
            continue;
        }
        auto job = std::move(in->jobs.front());
        in->jobs.pop_front();
        lock.unlock();
        job();
        // Destroys the job's captures before the lock is taken again.
        job = nullptr;
        lock.lock();
    }
    --in->threads;
    in->done_cv.notify_all();
}

void Task::abort() const {
    if (!shared_) return;
    // Emitted on the task's strand, so the signal is never touched from two threads at once.
    asio::post(shared_->strand, [s = shared_] { s->signal.emit(asio::cancellation_type::all); });
}

bool Task::finished() const { return !shared_ || shared_->done.load(); }

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(io_)) {
    // hardware_concurrency() may return 0; the max keeps at least 2 threads.
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    std::call_once(shutdown_once_, [this] {
        // Dropping the guard lets run() return once idle; stop() makes it return at once.
        guard_.reset();
        io_.stop();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    });
}

Task Runtime::spawn(Awaitable<void> work) {
    Task t;
    t.shared_ = std::make_shared<Task::Shared>(asio::make_strand(io_));
    auto shared = t.shared_;
    asio::co_spawn(shared->strand, std::move(work),
                   asio::bind_cancellation_slot(shared->signal.slot(), [shared](std::exception_ptr e) mutable {
                       shared->done = true;
                       // co_spawn still touches the slot after this handler returns: release the
                       // signal (and strand) in a later turn, never from inside the handler.
                       auto keep = shared;
                       asio::post(keep->strand, [keep] {});
                       if (!e) return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const boost::system::system_error& err) {
                           // Cancellation from abort() ends a task with operation_aborted, which
                           // is not logged.
                           if (err.code() != asio::error::operation_aborted)
                               log::app().debug("task ended with error: {}", err.what());
                       } catch (const std::exception& err) {
                           log::app().error("task ended with exception: {}", err.what());
                       } catch (...) {
                           log::app().error("task ended with unknown exception");
                       }
                   }));
    return t;
}

Awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace brenik::rt
