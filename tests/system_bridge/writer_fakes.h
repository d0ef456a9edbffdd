// A sending half that records frames, for tests of the sender and the request tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "system_bridge/bridge_sender.h"

namespace brenik::system_bridge::fakes {

struct Frame {
    std::string kind;  // "text", "ping", "pong"
    std::string payload;
    bool operator==(const Frame&) const = default;
};

// Shared between the test and the writer the sender owns.
struct FrameLog {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Frame> frames;
    std::atomic<bool> fail{false};  // every send fails; flipped by the test thread while tasks send

    std::vector<Frame> snapshot() {
        std::lock_guard lock(mu);
        return frames;
    }
    bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [&] { return frames.size() >= n; });
    }
};

class RecordingWriter : public FrameWriter {
public:
    explicit RecordingWriter(std::shared_ptr<FrameLog> log) : log_(std::move(log)) {}
    rt::Awaitable<SendResult> text(std::string p) override { co_return put("text", std::move(p)); }
    rt::Awaitable<SendResult> ping(std::string p) override { co_return put("ping", std::move(p)); }
    rt::Awaitable<SendResult> pong(std::string p) override { co_return put("pong", std::move(p)); }

private:
    SendResult put(const char* kind, std::string payload) {
        std::lock_guard lock(log_->mu);
        if (log_->fail) return std::unexpected(std::string("Broken pipe"));
        log_->frames.push_back({kind, std::move(payload)});
        log_->cv.notify_all();
        return {};
    }
    std::shared_ptr<FrameLog> log_;
};

}  // namespace brenik::system_bridge::fakes
