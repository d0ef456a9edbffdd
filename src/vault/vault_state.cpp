/*
 * Unlocks the vault in three steps: load the master key from the credential store, find the data
 * folder, then load or create vault.json. Each failure returns its error unchanged and leaves
 * `state.vault` empty. Only after all three succeed is the open vault installed.
 */
#include "vault/vault_state.h"

#include <mutex>

#include "platform/log.h"
#include "platform/os.h"

namespace brenik::vault {

std::expected<void, VaultError> init_vault(VaultState& state) {
    auto key = load_master_key(state.store());
    if (!key) return std::unexpected(std::move(key.error()));
    auto path = vault_file_path();
    if (!path) return std::unexpected(std::move(path.error()));
    auto file = load_vault_file(*path, state.clock());
    if (!file) return std::unexpected(std::move(file.error()));
    log::vault().info("vault: initialized at {} ({} entries)", os::path_text(*path), file->secrets.size());

    // The exclusive lock covers only the install, so the slow key and file work does not block
    // readers.
    std::unique_lock lock(state.mutex);
    state.vault.emplace(UnlockedVault{std::move(*path), std::move(*file), std::move(*key)});
    return {};
}

}  // namespace brenik::vault
