// The vault's 32-byte master key and where it lives: one generic item of the credential store.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string_view>

#include "platform/credential_store.h"
#include "vault/vault_error.h"

namespace brenik::vault {

inline constexpr std::string_view kKeyService = "com.brenik.desktop.vault";
inline constexpr std::string_view kKeyAccount = "master-key-v1";

// Key bytes that are wiped when destroyed or moved from; never copied.
class MasterKey {
public:
    static constexpr std::size_t kSize = 32;
    MasterKey() = default;
    explicit MasterKey(const unsigned char* bytes);
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    MasterKey(MasterKey&& other) noexcept;
    MasterKey& operator=(MasterKey&& other) noexcept;
    ~MasterKey();

    const unsigned char* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return kSize; }

private:
    std::array<unsigned char, kSize> bytes_{};
};

// Reads the key from the store, or makes one and stores it when the store has no such item.
std::expected<MasterKey, VaultError> load_master_key(credentials::CredentialStore& store);

}  // namespace brenik::vault
