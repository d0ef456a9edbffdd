// The command dispatcher: the table of the page's commands, argument decoding in table order (state
// first), and the reply convention (a JSON result, or the JSON string of the error's display text).
#pragma once

#include <expected>
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "lib/args.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace brenik {

struct Command {
    std::string_view name;
    bool async = false;
    // Decodes, runs and answers the request (the async form starts a task that does so).
    std::function<void(App&, Request&)> handle;
};

// Finds the command by its exact name and handles the request; false (and no answer) when unknown.
bool invoke_handler(App& app, Request& request);

// Every request from a page that reaches the program: the command, or "Command {} not found".
void handle_program_request(App& app, Request request);

// The whole table (built once).
const std::vector<Command>& command_table();

namespace dispatch {

// A success value as JSON text: void → null; Json as is; json::Raw verbatim; anything else through OJson.
template <class T>
std::string serialize(const T& v) {
    if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OJson>) {
        return json::compact(v);
    } else if constexpr (std::is_same_v<T, json::Raw>) {
        return v.text;
    } else {
        return json::compact(OJson(v));
    }
}

template <class T, class E>
Reply to_reply(std::expected<T, E>&& r) {
    if (!r) return Reply{false, json::compact(Json(r.error().display()))};
    if constexpr (std::is_void_v<T>) {
        return Reply{true, "null"};
    } else if constexpr (std::is_same_v<T, json::Raw>) {
        return Reply{true, std::move(r->text)};
    } else {
        return Reply{true, serialize(*r)};
    }
}

// Decodes the descriptors in order, stopping at the first failure.
template <class... A, std::size_t... I>
std::expected<std::tuple<typename A::type...>, std::string> decode_all(const args::Call& call,
                                                                        std::index_sequence<I...>, const A&... a) {
    std::tuple<std::optional<typename A::type>...> slots;
    std::string failure;
    bool ok = true;
    auto step = [&](auto& slot, const auto& descriptor) {
        auto v = args::decode_arg(call, descriptor);
        if (!v) {
            failure = std::move(v.error());
            return false;
        }
        slot.emplace(std::move(*v));
        return true;
    };
    ok = (step(std::get<I>(slots), a) && ...);
    if (!ok) return std::unexpected(std::move(failure));
    return std::tuple<typename A::type...>(std::move(*std::get<I>(slots))...);
}

template <class... A>
auto decode(const args::Call& call, const A&... a) {
    return decode_all(call, std::index_sequence_for<A...>{}, a...);
}

}  // namespace dispatch

// A command that runs on the delivering (main) thread. `fn` takes the decoded parameters and returns
// std::expected<T, E> where E has display().
template <class F, class... A>
Command sync_command(std::string_view name, F fn, A... descriptors) {
    return Command{name, false, [name, fn, descriptors...](App& app, Request& req) {
                       args::Call call{app, name, req.payload};
                       auto decoded = dispatch::decode(call, descriptors...);
                       if (!decoded) {
                           req.resolve(Reply{false, json::compact(Json(decoded.error()))});
                           return;
                       }
                       req.resolve(dispatch::to_reply(std::apply(fn, std::move(*decoded))));
                   }};
}

// A command that runs as a task on the runtime: decoding, work and reply happen there. `fn` returns
// rt::Awaitable<std::expected<T, E>>.
template <class F, class... A>
Command async_command(std::string_view name, F fn, A... descriptors) {
    return Command{name, true, [name, fn, descriptors...](App& app, Request& req) {
                       auto task = [](App& app, std::string_view name, F fn, Payload payload, Resolver resolve,
                                      A... descriptors) -> rt::Awaitable<void> {
                           args::Call call{app, name, payload};
                           auto decoded = dispatch::decode(call, descriptors...);
                           if (!decoded) {
                               resolve(Reply{false, json::compact(Json(decoded.error()))});
                               co_return;
                           }
                           auto result = co_await std::apply(fn, std::move(*decoded));
                           resolve(dispatch::to_reply(std::move(result)));
                       };
                       app.runtime().spawn(
                           task(app, name, fn, std::move(req.payload), std::move(req.resolve), descriptors...));
                   }};
}

}  // namespace brenik
