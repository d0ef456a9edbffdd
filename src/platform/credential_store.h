// The operating system's credential store, reduced to what the vault needs: the password of one
// generic item addressed by service and account.
//   LibsecretStore — the Secret Service (gnome-keyring and friends) through libsecret.
//   MemoryStore    — an in-process table for tests, with injectable failures.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brenik::credentials {

// Text that is wiped from memory when it is destroyed or moved from.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    const std::string& str() const { return text_; }

private:
    void wipe() noexcept;
    std::string text_;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The item's password; nullopt when no such item exists; the store's error text for anything else.
    virtual std::expected<std::optional<SecretText>, std::string> read(std::string_view service,
                                                                       std::string_view account) = 0;
    // Creates the item, or replaces the password of an existing one.
    virtual std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                                   std::string_view password) = 0;
};

class LibsecretStore final : public CredentialStore {
public:
    // Items are matched on the schema name as well as the attributes `service` and `account`.
    explicit LibsecretStore(std::string schema_name = "com.brenik.desktop.Password");
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    std::expected<std::optional<SecretText>, std::string> read(std::string_view service,
                                                               std::string_view account) override;
    std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                           std::string_view password) override;
    // Deletes the item (true when one was removed). Not used by the program, which never deletes it.
    std::expected<bool, std::string> remove(std::string_view service, std::string_view account);

private:
    struct Schema;
    Schema* schema_;
};

class MemoryStore final : public CredentialStore {
public:
    std::expected<std::optional<SecretText>, std::string> read(std::string_view service,
                                                               std::string_view account) override;
    std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                           std::string_view password) override;

    // Test controls: the stored password (nullopt: no item), and errors the next calls return.
    std::optional<std::string> password(std::string_view service, std::string_view account) const;
    void set_password(std::string_view service, std::string_view account, std::optional<std::string> password);
    std::optional<std::string> read_error;
    std::optional<std::string> store_error;
    int reads = 0;
    int stores = 0;

private:
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace brenik::credentials
