/*
 * Maps each error kind to the text the page and log show: Crypto, Locked and Base64 drop `detail`,
 * while the others put it after a fixed prefix, so `not_found("db")` shows "secret not found: db".
 */
#include "vault/vault_error.h"

#include <fmt/format.h>

namespace brenik::vault {

std::string VaultError::display() const {
    switch (kind) {
        case Kind::Keychain: return fmt::format("keychain: {}", detail);
        case Kind::Crypto: return "crypto error";
        case Kind::Io: return fmt::format("io: {}", detail);
        case Kind::InvalidFormat: return fmt::format("invalid vault format: {}", detail);
        case Kind::NotFound: return fmt::format("secret not found: {}", detail);
        case Kind::Locked: return "locked: vault not unlocked yet";
        case Kind::Base64: return "base64 decode error";
    }
    // Reached only when `kind` holds a value outside the listed enumerators, and it reports that
    // like a crypto error.
    return "crypto error";
}

}  // namespace brenik::vault
