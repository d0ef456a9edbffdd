#include "vault/vault_commands.h"

#include <openssl/crypto.h>

#include <mutex>
#include <shared_mutex>

#include "platform/json_reader.h"
#include "platform/log.h"
#include "platform/os.h"
#include "vault/cipher.h"
#include "vault/text.h"

namespace brenik::vault {

void to_json(OJson& out, const SecretMeta& m) {
    out = OJson::object();
    out["section"] = m.section;
    out["label"] = m.label;
    out["context"] = m.context;
    out["tags"] = m.tags;
    out["service_type"] = m.service_type;
    out["created_at"] = m.created_at;
    out["updated_at"] = m.updated_at;
    out["last_used_at"] = json::or_null(m.last_used_at);
}

namespace {

SecretMeta meta_of(const std::string& section, const EncryptedEntry& e) {
    return SecretMeta{section,        e.label,      e.context,    e.tags,
                      e.service_type, e.created_at, e.updated_at, e.last_used_at};
}

bool contains(const std::string& haystack, const std::string& lowered_query) {
    return os::lower_case(haystack).find(lowered_query) != std::string::npos;
}

bool matches(const std::string& section, const EncryptedEntry& e, const std::string& q) {
    if (contains(e.label, q) || contains(e.context, q)) return true;
    for (const auto& tag : e.tags)
        if (contains(tag, q)) return true;
    return contains(e.service_type, q) || contains(section, q);
}

}  // namespace

std::expected<std::vector<SecretMeta>, VaultError> vault_list(const VaultState& state) {
    std::shared_lock lock(state.mutex);
    if (!state.vault) return std::unexpected(VaultError::locked());
    std::vector<SecretMeta> out;
    out.reserve(state.vault->file.secrets.size());
    for (const auto& [section, entry] : state.vault->file.secrets) out.push_back(meta_of(section, entry));
    return out;
}

std::expected<std::vector<SecretMeta>, VaultError> vault_search(const VaultState& state, std::string_view query) {
    std::shared_lock lock(state.mutex);
    if (!state.vault) return std::unexpected(VaultError::locked());
    const std::string q = os::lower_case(query);
    std::vector<SecretMeta> out;
    for (const auto& [section, entry] : state.vault->file.secrets)
        if (q.empty() || matches(section, entry, q)) out.push_back(meta_of(section, entry));
    return out;
}

std::expected<Json, VaultError> vault_get(VaultState& state, const std::string& section) {
    std::unique_lock lock(state.mutex);
    if (!state.vault) return std::unexpected(VaultError::locked());
    auto& v = *state.vault;
    auto it = v.file.secrets.find(section);
    if (it == v.file.secrets.end()) return std::unexpected(VaultError::not_found(section));

    auto plain = open(v.key, it->second.ciphertext, it->second.nonce);
    if (!plain) return std::unexpected(std::move(plain.error()));
    credentials::SecretText plaintext(std::move(*plain));
    auto value = json::parse_value(plaintext.str());
    if (!value) return std::unexpected(VaultError::invalid_format(value.error().display()));

    it->second.last_used_at = state.now();
    // Recording the use is best effort: the value is answered even when this save fails.
    (void)save_vault(v.path, v.file);
    return std::move(*value);
}

std::expected<void, VaultError> vault_store(VaultState& state, const std::string& section, const Json& secret,
                                            std::optional<std::string> label, std::optional<std::string> context,
                                            std::optional<std::vector<std::string>> tags,
                                            std::optional<std::string> service_type) {
    std::unique_lock lock(state.mutex);
    if (!state.vault) return std::unexpected(VaultError::locked());
    auto& v = *state.vault;
    if (section.empty()) return std::unexpected(VaultError::invalid_format("empty section name"));

    credentials::SecretText plaintext(json::compact(secret));
    auto sealed = seal(v.key, plaintext.str());
    if (!sealed) return std::unexpected(std::move(sealed.error()));

    const std::string now = state.now();
    auto& secrets = v.file.secrets;
    auto existing = secrets.find(section);
    std::optional<EncryptedEntry> previous;
    if (existing != secrets.end()) previous = existing->second;
    const std::string previous_updated_at = v.file.updated_at;

    EncryptedEntry entry{
        .label = label.value_or(section),
        .context = std::move(context).value_or(""),
        .tags = std::move(tags).value_or(std::vector<std::string>{}),
        .service_type = std::move(service_type).value_or(""),
        .ciphertext = std::move(sealed->ciphertext),
        .nonce = std::move(sealed->nonce),
        .created_at = previous ? previous->created_at : now,
        .updated_at = now,
        .last_used_at = std::nullopt,
    };
    secrets.insert_or_assign(section, std::move(entry));
    v.file.updated_at = now;

    if (auto saved = save_vault(v.path, v.file); !saved) {
        // Not stored means not stored: a later save must not write what the page was told failed.
        if (previous) secrets.insert_or_assign(section, std::move(*previous));
        else secrets.erase(section);
        v.file.updated_at = previous_updated_at;
        return std::unexpected(std::move(saved.error()));
    }
    log::vault().info("vault: stored secret '{}'", section);
    return {};
}

std::expected<void, VaultError> vault_delete(VaultState& state, const std::string& section) {
    std::unique_lock lock(state.mutex);
    if (!state.vault) return std::unexpected(VaultError::locked());
    auto& v = *state.vault;
    auto removed = v.file.secrets.extract(section);
    if (removed.empty()) return std::unexpected(VaultError::not_found(section));
    const std::string previous_updated_at = v.file.updated_at;
    v.file.updated_at = state.now();

    if (auto saved = save_vault(v.path, v.file); !saved) {
        v.file.secrets.insert(std::move(removed));
        v.file.updated_at = previous_updated_at;
        return std::unexpected(std::move(saved.error()));
    }
    log::vault().info("vault: deleted secret '{}'", section);
    return {};
}

std::expected<void, VaultError> vault_update_meta(VaultState& state, const std::string& section,
                                                  std::optional<std::string> context,
                                                  std::optional<std::vector<std::string>> tags,
                                                  std::optional<std::string> label) {
    std::unique_lock lock(state.mutex);
    if (!state.vault) return std::unexpected(VaultError::locked());
    auto& v = *state.vault;
    auto it = v.file.secrets.find(section);
    if (it == v.file.secrets.end()) return std::unexpected(VaultError::not_found(section));
    EncryptedEntry previous = it->second;

    auto& e = it->second;
    if (context) e.context = std::string(first_chars(*context, kMaxContextChars));
    if (tags) e.tags = std::move(*tags);
    if (label) e.label = std::move(*label);
    e.updated_at = state.now();

    if (auto saved = save_vault(v.path, v.file); !saved) {
        e = std::move(previous);
        return std::unexpected(std::move(saved.error()));
    }
    return {};
}

std::expected<std::string, VaultError> vault_path() {
    auto path = vault_file_path();
    if (!path) return std::unexpected(std::move(path.error()));
    return os::path_text(*path);
}

std::expected<std::string, VaultError> vault_fingerprint(const VaultState& state) {
    std::shared_lock lock(state.mutex);
    if (!state.vault) return std::unexpected(VaultError::locked());
    return fingerprint(state.vault->key);
}

}  // namespace brenik::vault
