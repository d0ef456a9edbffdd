#include "system_bridge/bridge_sender.h"

#include <boost/asio/redirect_error.hpp>

namespace brenik::system_bridge {

namespace asio = rt::asio;
using boost::system::error_code;

BridgeSender::BridgeSender(asio::any_io_executor ex, std::unique_ptr<FrameWriter> writer)
    : lock_(std::move(ex), 1), writer_(std::move(writer)) {}

template <class Send>
rt::Awaitable<SendResult> BridgeSender::locked(Send send) {
    error_code ec;
    co_await lock_.async_send(error_code{}, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());  // cancelled while waiting for the lock
    // The lock is given back even when the send throws (an aborted task).
    struct Release {
        decltype(lock_)& lock;
        ~Release() { lock.try_receive([](error_code) {}); }
    } release{lock_};
    auto sending = send();
    co_return co_await std::move(sending);
}

rt::Awaitable<SendResult> BridgeSender::send_text(std::string payload) {
    return locked([this, p = std::move(payload)]() mutable { return writer_->text(std::move(p)); });
}

rt::Awaitable<SendResult> BridgeSender::send_ping(std::string payload) {
    return locked([this, p = std::move(payload)]() mutable { return writer_->ping(std::move(p)); });
}

rt::Awaitable<SendResult> BridgeSender::send_pong(std::string payload) {
    return locked([this, p = std::move(payload)]() mutable { return writer_->pong(std::move(p)); });
}

}  // namespace brenik::system_bridge
