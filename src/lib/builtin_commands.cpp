/*
 * Answers a fixed set of application, window, dialog and opener commands within the program.
 * run_builtin looks the request's command up in a static table; on a hit it resolves the request
 * with the handler's reply, otherwise it returns false and leaves the request unanswered. Replies
 * carry compact JSON, and failures carry the error text as a JSON string. Arguments are read
 * loosely: a missing key or a value that is not a string counts as absent.
 */
#include "lib/builtin_commands.h"

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <unordered_map>

#include "config/identity.h"
#include "config/permissions.h"

namespace brenik {

namespace {

Reply ok(const Json& v) { return Reply{true, json::compact(v)}; }
// The text is encoded as a JSON string, so the page receives it quoted.
Reply fail(const std::string& text) { return Reply{false, json::compact(Json(text))}; }

// A static empty object stands in for a bytes or non-object payload, so every lookup simply
// misses.
const Json& object_args(const Request& r) {
    static const Json empty = Json::object();
    const Json* j = std::get_if<Json>(&r.payload);
    return j && j->is_object() ? *j : empty;
}

std::optional<std::string> text_arg(const Request& r, const char* key) {
    const Json& a = object_args(r);
    auto it = a.find(key);
    // A value that is not a string counts as missing.
    if (it == a.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Window queries act on the window named by "label", else the calling window.
Reply window_query(App& app, const Request& r, const std::function<std::optional<Json>(ShellWindow&)>& q) {
    // Without a "label", the query acts on the calling window.
    std::string label = text_arg(r, "label").value_or(r.window);
    ShellWindow* w = app.shell().window(label);
    if (!w) return fail(fmt::format("window not found: {}", label));
    auto v = q(*w);
    // The query yields nullopt when the window gives no value.
    if (!v) return fail(fmt::format("window {} did not answer", label));
    return ok(*v);
}

template <class T>
std::optional<Json> as_json(std::optional<T> v) {
    if (!v) return std::nullopt;
    return Json(*v);
}

using Builtin = std::function<Reply(App&, Request&)>;

// The table is a function-local static, built once on first use.
const std::unordered_map<std::string_view, Builtin>& builtins() {
    static const std::unordered_map<std::string_view, Builtin> table = {
        {"plugin:app|name", [](App&, Request&) { return ok(Json(config::kProductName)); }},
        {"plugin:app|version", [](App&, Request&) { return ok(Json(config::kVersion)); }},
        {"plugin:app|identifier", [](App&, Request&) { return ok(Json(config::kIdentifier)); }},
        // The shell layer is part of this program and carries its version.
        {"plugin:app|shell_version", [](App&, Request&) { return ok(Json(config::kVersion)); }},
        {"plugin:window|title",
         [](App& app, Request& r) { return window_query(app, r, [](ShellWindow& w) { return as_json(w.title()); }); }},
        {"plugin:window|is_visible",
         [](App& app, Request& r) {
             return window_query(app, r, [](ShellWindow& w) { return as_json(w.is_visible()); });
         }},
        {"plugin:window|is_fullscreen",
         [](App& app, Request& r) {
             return window_query(app, r, [](ShellWindow& w) { return as_json(w.is_fullscreen()); });
         }},
        {"plugin:dialog|message",
         [](App& app, Request& r) {
             auto message = text_arg(r, "message");
             // The text follows the invalid_args format used for other commands.
             if (!message) return fail("invalid args `message` for command `message`: missing field `message`");
             // The title defaults to the product name and the kind to "info".
             app.shell().message_dialog(text_arg(r, "title").value_or(std::string(config::kProductName)), *message,
                                        text_arg(r, "kind").value_or("info"));
             return ok(Json(nullptr));
         }},
        {"plugin:opener|open_url",
         [](App& app, Request& r) {
             auto url = text_arg(r, "url");
             if (!url) return fail("invalid args `url` for command `open_url`: missing field `url`");
             // The opener rules are checked before the shell is asked to open anything.
             if (!config::opener_allows(*url)) return fail(fmt::format("Not allowed to open url {}", *url));
             if (auto opened = app.shell().open_url(*url); !opened) return fail(opened.error());
             return ok(Json(nullptr));
         }},
    };
    return table;
}

}  // namespace

bool run_builtin(App& app, Request& request) {
    auto it = builtins().find(request.cmd);
    if (it == builtins().end()) return false;
    // Each handled request is resolved exactly once, and true is returned even when the reply is a
    // failure.
    request.resolve(it->second(app, request));
    return true;
}

}  // namespace brenik
