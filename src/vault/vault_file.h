// vault.json: the document, its entries, where it lies, reading, writing and the atomic save.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json.h"
#include "platform/json_reader.h"
#include "vault/vault_error.h"

namespace brenik::vault {

inline constexpr std::uint32_t kVaultVersion = 1;

// Where time stamps come from (RFC 3339 text); injectable so tests see fixed stamps.
using Clock = std::function<std::string()>;
Clock system_clock();

struct EncryptedEntry {
    std::string label;
    std::string context;
    std::vector<std::string> tags;
    std::string service_type;
    std::string ciphertext;  // Base64 of the cipher output with the 16-byte tag at its end
    std::string nonce;       // Base64 of the 12-byte nonce
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_used_at;
    bool operator==(const EncryptedEntry&) const = default;
};

struct VaultFile {
    std::uint32_t version = kVaultVersion;
    std::string created_at;
    std::string updated_at;
    // Unordered on purpose: the file and the listings follow the map's own order.
    std::unordered_map<std::string, EncryptedEntry> secrets;
    bool operator==(const VaultFile&) const = default;
};

// Reads a document by the lenient record rules (array form accepted, undeclared keys ignored).
std::expected<VaultFile, json::ReadError> read_vault_file(const json::In& in);
// The document's bytes as written to disk: pretty, two-space indent, no final line break.
std::string serialize_vault_file(const VaultFile& file);

// <application data folder>/vault.json; creates the folder and its parents.
std::expected<std::filesystem::path, VaultError> vault_file_path();

// Reads vault.json, or creates it (version 1, empty) when it does not exist.
std::expected<VaultFile, VaultError> load_vault_file(const std::filesystem::path& path,
                                                     const Clock& now = system_clock());

// Writes the whole document through vault.json.tmp and a rename.
std::expected<void, VaultError> save_vault(const std::filesystem::path& path, const VaultFile& file);

}  // namespace brenik::vault
