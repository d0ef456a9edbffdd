// The link task's command channel (unbounded, one receiver), its wake-up signal and the one-shot
// acknowledgement of a disconnect.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/runtime.h"

namespace brenik::sync {

// A coalescing signal: notify() from any thread wakes the one coroutine in wait(); notifications
// made while nobody waits are kept as one.
class Wakeup {
public:
    explicit Wakeup(rt::asio::any_io_executor ex);
    void notify() const;
    rt::Awaitable<void> wait() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The sending end of a one-shot acknowledgement; dropping it unanswered also ends the wait.
class AckSender {
public:
    AckSender() = default;
    AckSender(AckSender&&) noexcept = default;
    AckSender& operator=(AckSender&&) noexcept;
    ~AckSender();
    void send();
    struct Impl;

private:
    friend std::pair<AckSender, class AckReceiver> make_ack(rt::asio::any_io_executor ex);
    std::shared_ptr<Impl> impl_;
};

class AckReceiver {
public:
    // Waits until the acknowledgement arrives, its sender is dropped, or `limit` passes.
    rt::Awaitable<void> wait_for(std::chrono::steady_clock::duration limit);

private:
    friend std::pair<AckSender, AckReceiver> make_ack(rt::asio::any_io_executor ex);
    std::shared_ptr<AckSender::Impl> impl_;
};

std::pair<AckSender, AckReceiver> make_ack(rt::asio::any_io_executor ex);

struct SendCommand {
    std::string text;   // compact JSON, written as one text message
    std::uint64_t seq;  // acceptance order, so a message handed back keeps its place in the queue
};
struct DisconnectCommand {
    AckSender ack;
    std::uint64_t generation;  // the generation the disconnect raised
};
using SyncCommand = std::variant<SendCommand, DisconnectCommand>;

namespace detail {
struct ChannelCore {
    explicit ChannelCore(rt::asio::any_io_executor ex) : wake(std::move(ex)) {}
    std::mutex mu;
    std::deque<SyncCommand> items;
    bool senders_gone = false;
    bool receiver_gone = false;
    Wakeup wake;
};
}  // namespace detail

class CommandSender {
public:
    CommandSender(CommandSender&&) noexcept = default;
    CommandSender& operator=(CommandSender&&) noexcept;
    ~CommandSender();
    // Hands `cmd` over (moving from it) unless the receiver is gone: then false and `cmd` is untouched.
    bool send(SyncCommand& cmd);

private:
    friend std::pair<CommandSender, class CommandReceiver> make_command_channel(rt::asio::any_io_executor ex);
    explicit CommandSender(std::shared_ptr<detail::ChannelCore> c) : core_(std::move(c)) {}
    void close();
    std::shared_ptr<detail::ChannelCore> core_;
};

class CommandReceiver {
public:
    CommandReceiver(CommandReceiver&&) noexcept = default;
    ~CommandReceiver();

    // The oldest command; nullopt when none waits. `closed` is set when none waits and no sender is left.
    std::optional<SyncCommand> try_receive(bool& closed);
    bool ready() const;  // a command waits, or the channel is closed
    // Signalled on every send and on close; the link task's other sources use it too.
    const Wakeup& wakeup() const { return core_->wake; }
    // Refuses further sends and returns what is still waiting.
    std::deque<SyncCommand> close_and_take();

private:
    friend std::pair<CommandSender, CommandReceiver> make_command_channel(rt::asio::any_io_executor ex);
    explicit CommandReceiver(std::shared_ptr<detail::ChannelCore> c) : core_(std::move(c)) {}
    std::shared_ptr<detail::ChannelCore> core_;
};

std::pair<CommandSender, CommandReceiver> make_command_channel(rt::asio::any_io_executor ex);

}  // namespace brenik::sync
