// Any text as sync_connect's arguments: must never crash, and a value both readers accept (from text
// and from a dynamic value) must come out the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json_reader.h"
#include "sync/sync.h"

using namespace brenik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = json::parse(text);
    if (!doc) {
        (void)doc.error().display();
        return 0;
    }
    auto from_text = sync::read_connect_args(doc->root());
    if (!from_text) (void)from_text.error().display();

    auto value = json::parse_value(text);
    if (!value) std::abort();  // the same text parsed once already
    auto from_value = sync::read_connect_args(json::In(*value));
    if (!from_value) (void)from_value.error().display();

    if (from_text && from_value &&
        (from_text->url != from_value->url || from_text->headers != from_value->headers))
        std::abort();
    return 0;
}
