/*
 * Builds one merged command table and a name index over it, and uses them to answer program
 * commands. command_table joins the module tables on first use. The index maps each name to a
 * pointer into that vector, and those pointers stay valid because the static vector is never
 * changed after it is built.
 */
#include "lib/dispatcher.h"

#include <fmt/format.h>

#include <unordered_map>

#include "lib/commands.h"

namespace brenik {

const std::vector<Command>& command_table() {
    static const std::vector<Command> table = [] {
        std::vector<Command> all;
        // Module order sets the table order. Because emplace keeps the first entry, it also
        // decides which row wins when two modules use the same name: the earlier module's row is
        // kept.
        for (auto part : {commands::executor(), commands::files(), commands::vault(), commands::system(),
                          commands::sync()})
            for (auto& c : part) all.push_back(std::move(c));
        return all;
    }();
    return table;
}

namespace {
const std::unordered_map<std::string_view, const Command*>& index() {
    static const auto map = [] {
        std::unordered_map<std::string_view, const Command*> m;
        // Keys are string_views into each Command's name, so lookups by request.cmd compare the
        // full exact text.
        for (const auto& c : command_table()) m.emplace(c.name, &c);
        return m;
    }();
    return map;
}
}  // namespace

bool invoke_handler(App& app, Request& request) {
    auto it = index().find(request.cmd);
    if (it == index().end()) return false;
    it->second->handle(app, request);
    return true;
}

void handle_program_request(App& app, Request request) {
    if (invoke_handler(app, request)) return;
    // An unknown command gets a failed reply whose body is the JSON string of this message.
    request.resolve(Reply{false, json::compact(Json(fmt::format("Command {} not found", request.cmd)))});
}

}  // namespace brenik
