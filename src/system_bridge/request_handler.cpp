#include "system_bridge/request_handler.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <fmt/format.h>

#include <exception>
#include <optional>

#include "system_bridge/system_response.h"

namespace brenik::system_bridge {

namespace asio = rt::asio;
using boost::system::error_code;

namespace {

struct Outcome {
    ActionResult result;
    std::optional<std::string> panic;  // set when the worker ended abnormally
};

using OutcomeChannel = asio::experimental::concurrent_channel<void(error_code, Outcome)>;

Outcome run_action(const std::string& action, Json params, const DesktopActions& actions) {
    try {
        return {dispatch_system_action(action, std::move(params), actions), std::nullopt};
    } catch (const std::exception& e) {
        return {std::unexpected(std::string()), std::string(e.what())};
    } catch (...) {
        return {std::unexpected(std::string()), std::string("unknown exception")};
    }
}

// Runs the action on the blocking pool and posts its outcome; nobody needs to be listening by then.
rt::Awaitable<void> run_on_worker(rt::Runtime* runtime, std::shared_ptr<OutcomeChannel> channel, std::string action,
                                  Json params, std::shared_ptr<const DesktopActions> actions) {
    // A named job: g++ 12 mishandles lambda temporaries with captures inside a co_await expression.
    auto job = [action = std::move(action), params = std::move(params), actions = std::move(actions)]() mutable {
        return run_action(action, std::move(params), *actions);
    };
    Outcome outcome = co_await runtime->run_blocking(std::move(job));
    channel->try_send(error_code{}, std::move(outcome));
}

}  // namespace

rt::Awaitable<void> handle_system_request(std::shared_ptr<BridgeSender> sender, std::string request_id, std::string action,
                                          Json params, RequestContext ctx) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    auto channel = std::make_shared<OutcomeChannel>(ex, 1);
    ctx.runtime->spawn(run_on_worker(ctx.runtime, channel, std::move(action), std::move(params), ctx.actions));
    asio::steady_timer limit(ex, ctx.limit);

    auto first = co_await (channel->async_receive(asio::use_awaitable) || limit.async_wait(asio::use_awaitable));

    SystemResponse reply;
    if (first.index() == 0) {
        Outcome& done = std::get<0>(first);
        if (done.panic) reply = SystemResponse::failure(std::move(request_id), fmt::format("worker panic: {}", *done.panic));
        else if (done.result) reply = SystemResponse::success(std::move(request_id), std::move(*done.result));
        else reply = SystemResponse::failure(std::move(request_id), std::move(done.result.error()));
    } else {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.limit).count();
        reply = SystemResponse::failure(std::move(request_id), fmt::format("local timeout {}s", secs));
    }
    // A reply that cannot be sent is lost: the connection it belongs to is gone.
    std::string text = response_text(reply);
    (void)co_await sender->send_text(std::move(text));
}

}  // namespace brenik::system_bridge
