// Any bytes as path_grants.json: must never crash, and a document it accepts must read back the same
// after the module's own writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/grants_file.h"

using namespace brenik::files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto file = read_grants_file(bytes);
    if (!file) {
        (void)file.error().display();
        return 0;
    }
    std::string written = serialize_grants_file(*file);
    auto again = read_grants_file(written);
    if (!again || *again != *file) std::abort();
    if (serialize_grants_file(*again) != written) std::abort();
    return 0;
}
