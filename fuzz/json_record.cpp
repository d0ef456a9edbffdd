// Any text through the JSON reader and a record with every field kind: must never crash or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/json_reader.h"

using namespace brenik::json;

namespace {
// Reduces any result with a boolean test and error() to expected<void, ReadError>, so every field
// reader below returns the same type.
template <class R>
std::expected<void, ReadError> ok(const R& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = parse(text);
    if (!doc) {
        (void)doc.error().display();
        return 0;
    }
    // The names the "scope" field may take as a variant.
    static constexpr std::string_view names[] = {"read", "write", "both"};
    // One field per reader kind of In (integers, string, boolean, optional list, variant, any
    // value and map), so one parsed document exercises each reader.
    Field fields[] = {
        {"version", [](const In& v) { return ok(v.u32()); }},
        {"name", [](const In& v) { return ok(v.string()); }, true},
        {"flag", [](const In& v) { return ok(v.boolean()); }, true},
        {"count", [](const In& v) { return ok(v.u64()); }, true},
        {"tags", [](const In& v) { return ok(v.optional([](const In& x) { return x.strings(); })); }, true},
        {"scope", [](const In& v) { return ok(v.variant(names)); }, true},
        {"any", [](const In& v) { return ok(v.any()); }, true},
        {"map", [](const In& v) {
             return v.map([](const std::string&, const In& x) { return ok(x.any()); });
         }, true},
    };
    // The record's error is only rendered, never checked: a rejected document is a normal outcome,
    // and only crashes or leaks count.
    if (auto r = doc->root().record("Fuzz", fields); !r) (void)r.error().display();
    // The same text also goes through the dynamic value reader and the compact writer.
    if (auto v = parse_value(text)) (void)brenik::json::compact(*v);
    return 0;
}
