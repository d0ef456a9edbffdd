// The secret vault: secrets encrypted under a master key kept in the OS credential store, stored in
// vault.json in the application data folder.
//   vault_state.h    VaultState, UnlockedVault, init_vault
//   vault_file.h     VaultFile, EncryptedEntry, vault_file_path, load_vault_file, save_vault
//   master_key.h     MasterKey, load_master_key
//   cipher.h         AES-256-GCM sealing and the key fingerprint
//   vault_commands.h SecretMeta and the eight commands
//   vault_error.h    VaultError
#pragma once

#include "vault/cipher.h"
#include "vault/master_key.h"
#include "vault/vault_commands.h"
#include "vault/vault_error.h"
#include "vault/vault_file.h"
#include "vault/vault_state.h"
