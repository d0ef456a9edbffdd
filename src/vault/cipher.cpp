#include "vault/cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "platform/base64.h"
#include "platform/time.h"

namespace brenik::vault {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// GCM's limit on one message, as the stored format promises.
constexpr std::uint64_t kMaxPlaintext = std::uint64_t(1) << 36;
// EVP lengths are ints: feed large inputs in pieces.
constexpr std::size_t kChunk = std::size_t(1) << 30;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::expected<Sealed, VaultError> seal(const MasterKey& key, std::string_view plaintext) {
    if (plaintext.size() > kMaxPlaintext) return std::unexpected(VaultError::crypto());
    unsigned char nonce[kNonceSize];
    secure_random(nonce, sizeof nonce);

    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
        return std::unexpected(VaultError::crypto());

    std::string out(plaintext.size() + kTagSize, '\0');
    std::size_t done = 0;
    while (done < plaintext.size()) {
        std::size_t n = std::min(kChunk, plaintext.size() - done);
        int len = 0;
        if (EVP_EncryptUpdate(ctx.get(), bytes(out) + done, &len, bytes(plaintext) + done, static_cast<int>(n)) != 1)
            return std::unexpected(VaultError::crypto());
        done += static_cast<std::size_t>(len);
    }
    int len = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + done, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(out) + plaintext.size()) != 1)
        return std::unexpected(VaultError::crypto());

    Sealed s{base64::encode(out), base64::encode(std::string_view(reinterpret_cast<const char*>(nonce), kNonceSize))};
    return s;
}

std::expected<std::string, VaultError> open(const MasterKey& key, std::string_view ciphertext_b64,
                                            std::string_view nonce_b64) {
    auto data = base64::decode(ciphertext_b64);
    if (!data) return std::unexpected(VaultError::base64());
    auto nonce = base64::decode(nonce_b64);
    if (!nonce) return std::unexpected(VaultError::base64());
    if (nonce->size() != kNonceSize || data->size() < kTagSize) return std::unexpected(VaultError::crypto());

    const std::size_t body = data->size() - kTagSize;
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(*nonce)) != 1)
        return std::unexpected(VaultError::crypto());

    std::string plain(body, '\0');
    std::size_t done = 0;
    while (done < body) {
        std::size_t n = std::min(kChunk, body - done);
        int len = 0;
        if (EVP_DecryptUpdate(ctx.get(), bytes(plain) + done, &len, bytes(*data) + done, static_cast<int>(n)) != 1)
            return std::unexpected(VaultError::crypto());
        done += static_cast<std::size_t>(len);
    }
    int len = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(*data) + body) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + done, &len) != 1) {
        // Unauthenticated bytes must not linger.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::unexpected(VaultError::crypto());
    }
    return plain;
}

std::string fingerprint(const MasterKey& key) {
    unsigned char input[kFingerprintLabel.size() + MasterKey::kSize];
    std::copy(kFingerprintLabel.begin(), kFingerprintLabel.end(), input);
    std::copy(key.data(), key.data() + MasterKey::kSize, input + kFingerprintLabel.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_Digest(input, sizeof input, digest, &digest_len, EVP_sha256(), nullptr);
    OPENSSL_cleanse(input, sizeof input);
    std::string out = base64::encode(std::string_view(reinterpret_cast<const char*>(digest), 8));
    OPENSSL_cleanse(digest, sizeof digest);
    return out;
}

}  // namespace brenik::vault
