// The narrow interface every window shell implements (desktop GTK/WebKitGTK, headless JSON lines).
// The shell owns the main thread and its event loop; the program's logic is written against this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json.h"

namespace brenik {

using Bytes = std::vector<std::uint8_t>;
// A request's arguments: a JSON value (normally an object) or raw bytes.
using Payload = std::variant<Json, Bytes>;

// How a request is answered: `json` is the serialised success value, or the serialised failure value
// (always a JSON string for this program's commands).
struct Reply {
    bool ok = false;
    std::string json;
};

// Answers a request exactly once, from any thread.
using Resolver = std::move_only_function<void(Reply)>;

struct Request {
    std::string cmd;
    Payload payload;
    std::string origin;  // the address of the page that sent it, as the shell knows it
    Resolver resolve;
};

struct ShellHooks {
    // Called once on the main thread when the loop is ready.
    std::function<void()> ready;
    // Called on the main thread for every request from a page.
    std::function<void(Request)> request;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Runs the event loop on the calling thread until exit(); returns the exit code.
    virtual int run(ShellHooks hooks) = 0;

    // Queues an event for every page allowed to receive it; any thread. Delivered on the main thread,
    // in order, after the reply of any command running when it was emitted.
    virtual void emit(std::string name, std::string payload_json) = 0;

    // Runs `fn` on the main thread; any thread.
    virtual void post(std::move_only_function<void()> fn) = 0;

    // Asks the event loop to end with `code`; any thread.
    virtual void exit(int code) = 0;
};

}  // namespace brenik
