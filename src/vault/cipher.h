// The vault's cryptography: AES-256-GCM sealing of one value, and the key fingerprint.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "vault/master_key.h"
#include "vault/vault_error.h"

namespace brenik::vault {

struct Sealed {
    std::string ciphertext;  // Base64 of the encrypted bytes followed by the 16-byte tag
    std::string nonce;       // Base64 of the 12 fresh random bytes
};

// Encrypts `plaintext` under a fresh nonce with empty associated data.
std::expected<Sealed, VaultError> seal(const MasterKey& key, std::string_view plaintext);

// Decodes and decrypts an entry's two Base64 texts, verifying the tag.
std::expected<std::string, VaultError> open(const MasterKey& key, std::string_view ciphertext_b64,
                                            std::string_view nonce_b64);

inline constexpr std::string_view kFingerprintLabel = "brenik-vault-fingerprint-v1";

// Base64 of the first 8 bytes of SHA-256(label || key): names the key without revealing it.
std::string fingerprint(const MasterKey& key);

}  // namespace brenik::vault
