// The executor's managed state: commands waiting for the user's answer, and the running streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "executor/classifier.h"
#include "platform/json.h"
#include "platform/runtime.h"

namespace brenik::executor {

struct PendingCommand {
    std::string id;
    std::string command;  // as the page sent it
    RiskLevel level;
    std::string reason;
    std::string created_at;
};
void to_json(OJson& j, const PendingCommand& p);

struct PendingMap {
    std::shared_mutex mu;
    std::unordered_map<std::string, PendingCommand> records;
};

// Held only for a lookup, an insert or a removal (never across a wait), so the commands that start a
// stream can register it before they answer.
struct StreamMap {
    std::mutex mu;
    std::unordered_map<std::string, rt::Task> runners;
};

// Time-outs are given in seconds; tests shrink the second.
struct ExecutorTiming {
    std::chrono::steady_clock::duration second = std::chrono::seconds(1);

    // `secs` seconds, saturated far beyond any real time-out so clock arithmetic cannot overflow.
    std::chrono::steady_clock::duration of(std::uint64_t secs) const {
        constexpr std::uint64_t cap = 3'000'000'000ull;  // about 95 years
        return second * static_cast<std::int64_t>(secs < cap ? secs : cap);
    }
};

struct ExecutorState {
    std::shared_ptr<PendingMap> pending = std::make_shared<PendingMap>();
    std::shared_ptr<StreamMap> streams = std::make_shared<StreamMap>();
    ExecutorTiming timing;
};

}  // namespace brenik::executor
