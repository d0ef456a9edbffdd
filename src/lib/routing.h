// Routing of a page's request: built-in commands ("plugin:...") are checked against the permission
// tables; the program's commands are served for local and endpoint pages and refused for others.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "platform/shell.h"

namespace brenik {

enum class PageOrigin { Local, Endpoint, Foreign };

// "scheme://host[:port]" in lower case with the scheme's default port dropped; nullopt when `url` is
// not an absolute address with a host.
std::optional<std::string> origin_of(std::string_view url);

// Local: served from the shell's own asset origin. Endpoint: an origin of ENDPOINTS. Else foreign.
PageOrigin classify_origin(std::string_view page_url);

// Whether a page at this address may call the program's commands (and so receives its events).
bool may_call_program(std::string_view page_url);

// The refusal of a built-in by the tables, or nullopt when the request may run it.
std::optional<std::string> builtin_refusal(std::string_view cmd, PageOrigin origin, std::string_view window);

// Routes and answers one request (main thread).
void route_request(App& app, Request request);

}  // namespace brenik
