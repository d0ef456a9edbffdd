#include "platform/runtime.h"

#include "platform/log.h"

namespace brenik::rt {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    done_cv_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::submit(std::move_only_function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
        cv_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        ++threads_;
        // Workers end on their own (idle time-out or stop); the destructor waits for them to do so.
        std::thread([this] { worker(); }).detach();
    }
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(mu_);
    return threads_;
}

void BlockingPool::worker() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woke = cv_.wait_for(lock, idle_timeout_, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    --threads_;
    done_cv_.notify_all();
}

void Task::abort() const {
    if (!shared_) return;
    asio::post(shared_->strand, [s = shared_] { s->signal.emit(asio::cancellation_type::all); });
}

bool Task::finished() const { return !shared_ || shared_->done.load(); }

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(io_)) {
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    std::call_once(shutdown_once_, [this] {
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
                   asio::bind_cancellation_slot(shared->signal.slot(), [shared](std::exception_ptr e) {
                       shared->done = true;
                       if (!e) return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const boost::system::system_error& err) {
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
