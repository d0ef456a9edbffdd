/*
 * Implements the link task's command channel and the one-shot disconnect acknowledgement on top of
 * a capacity-one asio concurrent_channel. That channel serves as a coalescing wake-up signal.
 * Commands themselves sit in a mutex-guarded deque inside a shared ChannelCore. A sender pushes
 * under the lock and then notifies, while the receiver polls with ready() and try_receive() and
 * sleeps on the same Wakeup, which other sources also notify. The flags senders_gone and
 * receiver_gone in the core let each end learn that the other has left. For the acknowledgement,
 * send() deposits one signal, dropping the sender closes the channel, and wait_for races the
 * receive against a timer.
 */
#include "sync/command_channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace brenik::sync {

namespace asio = boost::asio;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Wakeup::Impl {
    // With capacity 1, a try_send while the slot is already full fails without blocking, so many
    // notifies before a wait collapse into one wake.
    explicit Impl(asio::any_io_executor ex) : ch(std::move(ex), 1) {}
    Signal ch;
};

Wakeup::Wakeup(asio::any_io_executor ex) : impl_(std::make_shared<Impl>(std::move(ex))) {}

// The try_send result is ignored, because a full slot already means a wake is pending; try_send
// never suspends, so notify() can be called from any thread.
void Wakeup::notify() const { impl_->ch.try_send(boost::system::error_code{}); }

rt::Awaitable<void> Wakeup::wait() const {
    // Copying impl_ keeps the channel alive while the coroutine is suspended, even if the Wakeup
    // object itself is destroyed first.
    auto keep = impl_;
    // as_tuple turns an error completion, such as a closed channel, into a value, so wait()
    // returns instead of throwing.
    auto token = asio::as_tuple(asio::use_awaitable);
    co_await keep->ch.async_receive(token);
}

struct AckSender::Impl {
    explicit Impl(asio::any_io_executor ex) : ch(std::move(ex), 1) {}
    Signal ch;
};

AckSender& AckSender::operator=(AckSender&& o) noexcept {
    if (this != &o) {
        // Closing the replaced channel ends any wait on it, exactly as dropping that sender
        // unanswered would.
        if (impl_) impl_->ch.close();
        impl_ = std::move(o.impl_);
    }
    return *this;
}

AckSender::~AckSender() {
    // A pending async_receive then completes with an error, which wait_for's as_tuple absorbs, so
    // the waiter resumes.
    if (impl_) impl_->ch.close();
}

void AckSender::send() {
    // A moved-from sender does nothing; a second send while the first is still unconsumed fails
    // silently against the capacity of 1.
    if (impl_) impl_->ch.try_send(boost::system::error_code{});
}

rt::Awaitable<void> AckReceiver::wait_for(std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    auto keep = impl_;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto token = asio::as_tuple(asio::use_awaitable);
    // Either outcome ends the wait; which one is not examined.
    auto received = keep->ch.async_receive(token);
    auto expired = timer.async_wait(token);
    // The || operator resumes on the first completion and cancels the other; both results are
    // discarded.
    co_await (std::move(received) || std::move(expired));
}

std::pair<AckSender, AckReceiver> make_ack(asio::any_io_executor ex) {
    AckSender tx;
    tx.impl_ = std::make_shared<AckSender::Impl>(std::move(ex));
    AckReceiver rx;
    // Both ends share one Impl, which is why AckReceiver holds an AckSender::Impl.
    rx.impl_ = tx.impl_;
    return {std::move(tx), std::move(rx)};
}

CommandSender& CommandSender::operator=(CommandSender&& o) noexcept {
    if (this != &o) {
        // The old core is closed first, so that channel's receiver learns its sender is gone.
        close();
        core_ = std::move(o.core_);
    }
    return *this;
}

CommandSender::~CommandSender() { close(); }

void CommandSender::close() {
    if (!core_) return;
    bool wake;
    {
        std::lock_guard lock(core_->mu);
        core_->senders_gone = true;
        // senders_gone is set under the same lock that try_receive reads it with, so the receiver
        // sees it together with the remaining items.
        wake = !core_->receiver_gone;  // nobody to wake (and maybe no event loop left) otherwise
    }
    if (wake) core_->wake.notify();
    // Clearing core_ makes a second close(), from the destructor after a move-assignment, return
    // at once.
    core_.reset();
}

bool CommandSender::send(SyncCommand& cmd) {
    if (!core_) return false;
    {
        std::lock_guard lock(core_->mu);
        if (core_->receiver_gone) return false;
        // The move happens only after the receiver_gone check, so on false the caller still owns
        // cmd; the notify comes after the lock is released.
        core_->items.push_back(std::move(cmd));
    }
    core_->wake.notify();
    return true;
}

CommandReceiver::~CommandReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    // Marking the receiver gone makes later send() calls return false instead of queueing into a
    // deque nobody reads.
    core_->receiver_gone = true;
}

std::optional<SyncCommand> CommandReceiver::try_receive(bool& closed) {
    std::lock_guard lock(core_->mu);
    closed = false;
    if (!core_->items.empty()) {
        SyncCommand c = std::move(core_->items.front());
        core_->items.pop_front();
        return c;
    }
    // Items are returned before closure is reported, so commands sent before the sender closed are
    // still delivered.
    closed = core_->senders_gone;
    return std::nullopt;
}

bool CommandReceiver::ready() const {
    std::lock_guard lock(core_->mu);
    return !core_->items.empty() || core_->senders_gone;
}

std::deque<SyncCommand> CommandReceiver::close_and_take() {
    std::lock_guard lock(core_->mu);
    core_->receiver_gone = true;
    // Setting receiver_gone under the same lock as the swap guarantees that no send can land after
    // the take.
    return std::exchange(core_->items, {});
}

std::pair<CommandSender, CommandReceiver> make_command_channel(asio::any_io_executor ex) {
    auto core = std::make_shared<detail::ChannelCore>(std::move(ex));
    return {CommandSender(core), CommandReceiver(core)};
}

}  // namespace brenik::sync
