// The vault's commands as the dispatcher calls them (argument decoding happens before these run).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "vault/vault_error.h"
#include "vault/vault_state.h"

namespace brenik::vault {

// The clear-text metadata of one entry with its section name (listings never carry ciphertext).
struct SecretMeta {
    std::string section;
    std::string label;
    std::string context;
    std::vector<std::string> tags;
    std::string service_type;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_used_at;
};
void to_json(OJson& out, const SecretMeta& meta);

inline constexpr std::size_t kMaxContextChars = 300;

std::expected<std::vector<SecretMeta>, VaultError> vault_list(const VaultState& state);
// Entries whose label, context, a tag, service type or section contains the lower-cased query.
std::expected<std::vector<SecretMeta>, VaultError> vault_search(const VaultState& state, std::string_view query);
// The stored value; records the use in last_used_at (a failed save of that is not reported).
std::expected<Json, VaultError> vault_get(VaultState& state, const std::string& section);
// Stores `secret` under `section`, replacing any entry whole (only created_at carries over).
std::expected<void, VaultError> vault_store(VaultState& state, const std::string& section, const Json& secret,
                                            std::optional<std::string> label, std::optional<std::string> context,
                                            std::optional<std::vector<std::string>> tags,
                                            std::optional<std::string> service_type);
std::expected<void, VaultError> vault_delete(VaultState& state, const std::string& section);
std::expected<void, VaultError> vault_update_meta(VaultState& state, const std::string& section,
                                                  std::optional<std::string> context,
                                                  std::optional<std::vector<std::string>> tags,
                                                  std::optional<std::string> label);
// The path of vault.json as text; works while locked.
std::expected<std::string, VaultError> vault_path();
std::expected<std::string, VaultError> vault_fingerprint(const VaultState& state);

}  // namespace brenik::vault
