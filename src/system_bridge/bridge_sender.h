// The shared sender of one connection: every frame the bridge sends goes through it, one frame per lock.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include <expected>

#include <memory>
#include <string>

#include "platform/runtime.h"

namespace brenik::system_bridge {

// A failed send carries the client's error message.
using SendResult = std::expected<void, std::string>;

// The sending half of a connection. Calls are never concurrent: BridgeSender serialises them.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual rt::Awaitable<SendResult> text(std::string payload) = 0;
    virtual rt::Awaitable<SendResult> ping(std::string payload) = 0;
    virtual rt::Awaitable<SendResult> pong(std::string payload) = 0;
};

// Held by reference count: the connection routine, its heartbeat and each request task hold one each,
// and the sending half lives as long as the last of them.
class BridgeSender {
public:
    BridgeSender(rt::asio::any_io_executor ex, std::unique_ptr<FrameWriter> writer);

    rt::Awaitable<SendResult> send_text(std::string payload);
    rt::Awaitable<SendResult> send_ping(std::string payload);
    rt::Awaitable<SendResult> send_pong(std::string payload);

private:
    template <class Send>
    rt::Awaitable<SendResult> locked(Send send);

    // A one-slot channel as an asynchronous mutex: a send takes the lock, a receive gives it back.
    rt::asio::experimental::concurrent_channel<void(boost::system::error_code)> lock_;
    std::unique_ptr<FrameWriter> writer_;
};

}  // namespace brenik::system_bridge
