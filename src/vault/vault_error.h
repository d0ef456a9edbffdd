// The vault's error; its display texts are what the page and the log see.
#pragma once

#include <string>

namespace brenik::vault {

struct VaultError {
    enum class Kind { Keychain, Crypto, Io, InvalidFormat, NotFound, Locked, Base64 };
    Kind kind;
    // Keychain: the store's text; Io: the OS error text; InvalidFormat: the message; NotFound: the section.
    std::string detail;

    static VaultError keychain(std::string text) { return {Kind::Keychain, std::move(text)}; }
    static VaultError crypto() { return {Kind::Crypto, {}}; }
    static VaultError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static VaultError invalid_format(std::string message) { return {Kind::InvalidFormat, std::move(message)}; }
    static VaultError not_found(std::string section) { return {Kind::NotFound, std::move(section)}; }
    static VaultError locked() { return {Kind::Locked, {}}; }
    static VaultError base64() { return {Kind::Base64, {}}; }

    std::string display() const;
    bool operator==(const VaultError&) const = default;
};

}  // namespace brenik::vault
