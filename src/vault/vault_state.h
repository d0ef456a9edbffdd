// The vault's managed state: locked until `init_vault` installs the open vault, then open for the run.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "platform/credential_store.h"
#include "vault/master_key.h"
#include "vault/vault_error.h"
#include "vault/vault_file.h"

namespace brenik::vault {

struct UnlockedVault {
    std::filesystem::path path;  // vault.json, as found at start-up
    VaultFile file;              // the authoritative copy while the program runs
    MasterKey key;               // only here and in the credential store
};

class VaultState {
public:
    explicit VaultState(std::shared_ptr<credentials::CredentialStore> store, Clock now = system_clock())
        : store_(std::move(store)), now_(std::move(now)) {}

    // Guards `vault`: shared for reading, exclusive for changes.
    mutable std::shared_mutex mutex;
    // Absent while locked.
    std::optional<UnlockedVault> vault;

    credentials::CredentialStore& store() const { return *store_; }
    std::string now() const { return now_(); }
    const Clock& clock() const { return now_; }

private:
    std::shared_ptr<credentials::CredentialStore> store_;
    Clock now_;
};

// Opens the vault: the master key, the data folder, vault.json; on success the state is unlocked.
// Logs "vault: initialized at {} ({} entries)". On failure the state stays locked.
std::expected<void, VaultError> init_vault(VaultState& state);

}  // namespace brenik::vault
