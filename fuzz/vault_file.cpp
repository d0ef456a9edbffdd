// Any text as vault.json: must never crash, and a document it accepts must read back the same after
// the module's own writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json_reader.h"
#include "vault/vault_file.h"

using namespace brenik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = json::parse(text);
    if (!doc) {
        (void)doc.error().display();
        return 0;
    }
    auto file = vault::read_vault_file(doc->root());
    if (!file) {
        (void)file.error().display();
        return 0;
    }
    std::string written = vault::serialize_vault_file(*file);
    auto redoc = json::parse(written);
    if (!redoc) std::abort();
    auto again = vault::read_vault_file(redoc->root());
    if (!again || *again != *file) std::abort();
    return 0;
}
