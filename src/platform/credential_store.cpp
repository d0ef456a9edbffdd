/*
 * Gives SecretText its wiping behaviour and implements two CredentialStore backends.
 * LibsecretStore reads, stores and clears one password per (service, account) pair through a
 * libsecret schema with two string attributes. MemoryStore keeps a mutex-guarded map under the
 * same key and adds call counters and injectable errors for tests. Passwords leave read wrapped in
 * SecretText, which cleanses its buffer when destroyed and when moved from.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include "platform/os.h"

namespace brenik::credentials {

// The source is wiped after the move, so the text lives in only one object.
SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    // The self-move guard matters because wiping *this first would destroy the text that is about
    // to be moved.
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() noexcept {
    // The whole capacity: a moved-from short string keeps its bytes in the inline buffer.
    OPENSSL_cleanse(text_.data(), text_.capacity());
    // Clearing after the cleanse leaves the object empty but still usable.
    text_.clear();
}

// ---- libsecret ----

struct LibsecretStore::Schema {
    // The libsecret schema is kept behind this struct, and its pointer is owned by LibsecretStore.
    SecretSchema* schema;
};

namespace {
// Takes ownership of the GError and frees it. A null error, which a failed store can produce,
// still yields a message.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown credential store error";
    if (error) g_error_free(error);
    return text;
}
}  // namespace

// The attribute names "service" and "account" declared here must match the names passed in every
// lookup, store and clear below.
LibsecretStore::LibsecretStore(std::string schema_name)
    : schema_(new Schema{secret_schema_new(schema_name.c_str(), SECRET_SCHEMA_NONE, "service",
                                           SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                           nullptr)}) {}

// Copying is deleted, so each schema is unreferenced and freed exactly once.
LibsecretStore::~LibsecretStore() {
    secret_schema_unref(schema_->schema);
    delete schema_;
}

std::expected<std::optional<SecretText>, std::string> LibsecretStore::read(std::string_view service,
                                                                           std::string_view account) {
    // The views are copied into std::string because libsecret takes NUL-terminated C strings and a
    // string_view need not end in one.
    std::string s(service), a(account);
    GError* error = nullptr;
    // The binary lookup, so a password that is not text is reported instead of looking like no item.
    SecretValue* value = secret_password_lookup_binary_sync(schema_->schema, nullptr, &error, "service", s.c_str(),
                                                            "account", a.c_str(), nullptr);
    // An error wins over a value, and a value returned alongside an error is still released.
    if (error) {
        if (value) secret_value_unref(value);
        return std::unexpected(take_error(error));
    }
    // No value and no error means no matching item, which is a success holding an empty optional.
    if (!value) return std::optional<SecretText>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string_view view(bytes ? bytes : "", bytes ? length : 0);
    // A NUL would cut the text short wherever it is passed on as a C string, as store does with
    // c_str, so such a password is reported rather than truncated.
    if (!os::valid_utf8(view) || view.find('\0') != std::string_view::npos) {
        secret_value_unref(value);
        return std::unexpected(std::string("the stored password is not valid text"));
    }
    // The copy into SecretText is made before the libsecret value is released.
    SecretText text{std::string(view)};
    secret_value_unref(value);  // libsecret wipes its copy
    return std::optional<SecretText>(std::move(text));
}

std::expected<void, std::string> LibsecretStore::store(std::string_view service, std::string_view account,
                                                       std::string_view password) {
    std::string s(service), a(account);
    // The caller's password is copied into a SecretText so that this temporary copy is wiped when
    // p goes out of scope.
    SecretText p{std::string(password)};
    GError* error = nullptr;
    // The service string doubles as the item's label, and the item goes into the default
    // collection.
    gboolean ok = secret_password_store_sync(schema_->schema, SECRET_COLLECTION_DEFAULT, s.c_str(), p.str().c_str(),
                                             nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    // Failure is either a false result or a set error. take_error copes with the case where only
    // the result is false.
    if (!ok || error) return std::unexpected(take_error(error));
    return {};
}

std::expected<bool, std::string> LibsecretStore::remove(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema_->schema, nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error));
    // No error and nothing removed means no item matched, which returns false rather than an
    // error.
    return removed != FALSE;
}

// ---- in memory ----

std::expected<std::optional<SecretText>, std::string> MemoryStore::read(std::string_view service,
                                                                        std::string_view account) {
    std::lock_guard lock(mu_);
    // The counter rises before the error check, so failing calls are counted too.
    ++reads;
    // read_error is never reset here, so every read fails until a test clears it.
    if (read_error) return std::unexpected(*read_error);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<SecretText>();
    // The caller gets its own copy, and the map's entry stays in place.
    return std::optional<SecretText>(SecretText(it->second));
}

std::expected<void, std::string> MemoryStore::store(std::string_view service, std::string_view account,
                                                    std::string_view password) {
    std::lock_guard lock(mu_);
    ++stores;
    if (store_error) return std::unexpected(*store_error);
    // An existing password for the same pair is overwritten.
    items_[{std::string(service), std::string(account)}] = std::string(password);
    return {};
}

// Test inspection bypasses the counters and injected errors.
std::optional<std::string> MemoryStore::password(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mu_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void MemoryStore::set_password(std::string_view service, std::string_view account,
                               std::optional<std::string> password) {
    std::lock_guard lock(mu_);
    std::pair<std::string, std::string> key{std::string(service), std::string(account)};
    // nullopt erases the item, so a later read reports it as missing.
    if (password) items_[key] = std::move(*password);
    else items_.erase(key);
}

}  // namespace brenik::credentials
