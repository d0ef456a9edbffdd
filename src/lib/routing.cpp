/*
 * Decides, for each page request, which kind of origin sent it and whether it may run.
 * route_request classifies the origin, checks plugin: commands against the permission tables
 * before run_builtin, and passes other commands to the dispatcher only for local or endpoint
 * pages. origin_of normalizes addresses so that comparisons ignore letter case and default ports.
 */
#include "lib/routing.h"

#include <fmt/format.h>

#include <boost/url/parse.hpp>

#include "config/endpoints.h"
#include "config/identity.h"
#include "config/permissions.h"
#include "lib/builtin_commands.h"
#include "lib/dispatcher.h"

namespace brenik {

namespace {

// Only ASCII A-Z are changed, regardless of locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void refuse(Request& request, const std::string& text) { request.resolve(Reply{false, json::compact(Json(text))}); }

}  // namespace

std::optional<std::string> origin_of(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
    std::string scheme = lower(parsed->scheme());
    std::string host = lower(parsed->encoded_host());
    std::string port(parsed->port());
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
    std::string origin = scheme + "://" + host;
    if (!port.empty()) origin += ":" + port;
    return origin;
}

PageOrigin classify_origin(std::string_view page_url) {
    auto origin = origin_of(page_url);
    if (!origin) return PageOrigin::Foreign;
    // The right side is an optional; if kLocalOrigin failed to parse, it would equal no parsed
    // origin and no page would be Local.
    if (*origin == origin_of(config::kLocalOrigin)) return PageOrigin::Local;
    for (const auto& e : config::ENDPOINTS)
        if (*origin == origin_of(e.url)) return PageOrigin::Endpoint;
    return PageOrigin::Foreign;
}

bool may_call_program(std::string_view page_url) { return classify_origin(page_url) != PageOrigin::Foreign; }

std::optional<std::string> builtin_refusal(std::string_view cmd, PageOrigin origin, std::string_view window) {
    // Endpoint and Foreign pages are both checked as Remote, so only the tables decide whether
    // they may run built-ins.
    auto kind = origin == PageOrigin::Local ? config::OriginKind::Local : config::OriginKind::Remote;
    for (const auto& entry : config::allowed_entries(cmd)) {
        if (entry.origin != kind) continue;
        // Any entry for this origin kind with a window glob that matches allows the request; a
        // command with no matching entry is refused.
        for (auto pattern : entry.windows)
            if (config::glob_match(pattern, window)) return std::nullopt;
    }
    return fmt::format("Command {} not allowed by ACL", cmd);
}

void route_request(App& app, Request request) {
    PageOrigin origin = classify_origin(request.origin);
    // Built-ins are checked before the Foreign test, so a foreign page can still run a plugin:
    // command that the tables allow for Remote.
    if (request.cmd.starts_with("plugin:")) {
        if (auto refusal = builtin_refusal(request.cmd, origin, request.window)) return refuse(request, *refusal);
        if (run_builtin(app, request)) return;
        return refuse(request, fmt::format("Command {} not found", request.cmd));
    }
    if (origin == PageOrigin::Foreign) return refuse(request, fmt::format("Command {} not allowed by ACL", request.cmd));
    handle_program_request(app, std::move(request));
}

}  // namespace brenik
