// Any text as `cliclick p` output: must never crash, and a position it reads must read back the same
// from its own "x,y" form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "system/cliclick.h"

using namespace brenik::system;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto pos = parse_mouse_position(text);
    if (!pos) {
        (void)pos.error().display();
        return 0;
    }
    auto again = parse_mouse_position(std::to_string(pos->x) + "," + std::to_string(pos->y) + "\n");
    if (!again || *again != *pos) std::abort();
    return 0;
}
