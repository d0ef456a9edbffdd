#include "vault/master_key.h"

#include <openssl/crypto.h>

#include <cstring>

#include "platform/base64.h"
#include "platform/log.h"
#include "platform/time.h"

namespace brenik::vault {

MasterKey::MasterKey(const unsigned char* bytes) { std::memcpy(bytes_.data(), bytes, kSize); }

MasterKey::MasterKey(MasterKey&& other) noexcept : bytes_(other.bytes_) { OPENSSL_cleanse(other.bytes_.data(), kSize); }

MasterKey& MasterKey::operator=(MasterKey&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        OPENSSL_cleanse(other.bytes_.data(), kSize);
    }
    return *this;
}

MasterKey::~MasterKey() { OPENSSL_cleanse(bytes_.data(), kSize); }

std::expected<MasterKey, VaultError> load_master_key(credentials::CredentialStore& store) {
    auto found = store.read(kKeyService, kKeyAccount);
    if (!found) return std::unexpected(VaultError::keychain(std::move(found.error())));

    if (*found) {
        auto decoded = base64::decode((*found)->str());
        if (!decoded) return std::unexpected(VaultError::base64());
        credentials::SecretText bytes(std::move(*decoded));
        if (bytes.str().size() != MasterKey::kSize)
            return std::unexpected(VaultError::invalid_format("invalid master key length"));
        return MasterKey(reinterpret_cast<const unsigned char*>(bytes.str().data()));
    }

    unsigned char raw[MasterKey::kSize];
    secure_random(raw, sizeof raw);
    MasterKey key(raw);
    credentials::SecretText text(base64::encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw)));
    OPENSSL_cleanse(raw, sizeof raw);
    if (auto stored = store.store(kKeyService, kKeyAccount, text.str()); !stored)
        return std::unexpected(VaultError::keychain(std::move(stored.error())));
    log::vault().info("vault: master key generated and stored in OS keychain");
    return key;
}

}  // namespace brenik::vault
