// Any page address, command and window (lines of the input) through the routing decision: must never
// crash, and its answers must agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/routing.h"

using namespace brenik;

namespace {
std::string_view line(std::string_view& rest, std::string_view fallback) {
    if (rest.empty()) return fallback;
    auto cut = rest.find('\n');
    std::string_view out = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view url = line(rest, "");
    std::string_view cmd = line(rest, "plugin:event|listen");
    std::string_view window = line(rest, "main");

    // The origin is a normal form: reading it again changes nothing.
    if (auto origin = origin_of(url)) {
        if (origin_of(*origin) != origin) std::abort();
    }
    PageOrigin kind = classify_origin(url);
    if (may_call_program(url) != (kind != PageOrigin::Foreign)) std::abort();
    if (kind != PageOrigin::Foreign && classify_origin(*origin_of(url)) != kind) std::abort();

    for (PageOrigin o : {kind, PageOrigin::Local, PageOrigin::Endpoint, PageOrigin::Foreign}) {
        auto refusal = builtin_refusal(cmd, o, window);
        // Remote pages share one table, whatever their origin.
        if (o == PageOrigin::Foreign && refusal != builtin_refusal(cmd, PageOrigin::Endpoint, window)) std::abort();
    }
    return 0;
}
