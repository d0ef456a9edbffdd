/*
 * Locates, reads, validates and writes vault.json. Reading runs a JSON tree through tables of
 * `Field` callbacks that fill a `VaultFile` and its `EncryptedEntry` values, and writing builds
 * the matching tree with `document_json`/`entry_json`. `save_vault` passes that tree to the atomic
 * JSON save and turns its `SaveError` into a `VaultError`. `load_vault_file` either reads an
 * existing file and accepts it only at `kVaultVersion`, or builds an empty document stamped from
 * the injected `Clock` and saves it at once.
 */
#include "vault/vault_file.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/atomic_save.h"
#include "platform/os.h"
#include "platform/time.h"

namespace brenik::vault {

namespace fs = std::filesystem;

// The returned clock calls `rfc3339_now` on every call, so each stamp is the time of use, not the
// time the clock was made.
Clock system_clock() {
    return [] { return rfc3339_now(); };
}

namespace {

using json::Field;
using json::In;
using json::ReadError;
using Result = std::expected<void, ReadError>;

// The callback writes through a reference to `out`, so the target must outlive the field table;
// here both live in the same reading function.
auto into_string(std::string& out) {
    return [&out](const In& in) -> Result {
        auto v = in.string();
        if (!v) return std::unexpected(std::move(v.error()));
        out = std::move(*v);
        return {};
    };
}

// Each field callback fills its member of `e` in place, and the first error any of them returns is
// passed back as is.
std::expected<EncryptedEntry, ReadError> read_entry(const In& in) {
    EncryptedEntry e;
    const Field fields[] = {
        {"label", into_string(e.label)},
        {"context", into_string(e.context), true},
        {"tags",
         [&e](const In& v) -> Result {
             auto t = v.strings();
             if (!t) return std::unexpected(std::move(t.error()));
             e.tags = std::move(*t);
             return {};
         },
         true},
        {"service_type", into_string(e.service_type), true},
        {"ciphertext", into_string(e.ciphertext)},
        {"nonce", into_string(e.nonce)},
        {"created_at", into_string(e.created_at)},
        {"updated_at", into_string(e.updated_at)},
        {"last_used_at",
         [&e](const In& v) -> Result {
             // `entry_json` writes an unset stamp as null through `or_null`, and `optional` reads
             // that form back into the `std::optional`.
             auto t = v.optional([](const In& x) { return x.string(); });
             if (!t) return std::unexpected(std::move(t.error()));
             e.last_used_at = std::move(*t);
             return {};
         },
         true},
    };
    if (auto r = in.record("EncryptedEntry", fields); !r) return std::unexpected(std::move(r.error()));
    return e;
}

// Writes all nine keys on every call, with `last_used_at` as null when unset, so each saved entry
// carries every key that `read_entry` declares.
OJson entry_json(const EncryptedEntry& e) {
    OJson o = OJson::object();
    o["label"] = e.label;
    o["context"] = e.context;
    o["tags"] = e.tags;
    o["service_type"] = e.service_type;
    o["ciphertext"] = e.ciphertext;
    o["nonce"] = e.nonce;
    o["created_at"] = e.created_at;
    o["updated_at"] = e.updated_at;
    o["last_used_at"] = json::or_null(e.last_used_at);
    return o;
}

// `document_json` backs both the on-disk save and `serialize_vault_file`, so the bytes on disk and
// the serialized text come from the same tree.
OJson document_json(const VaultFile& f) {
    OJson doc = OJson::object();
    write_version_field(doc, f.version);
    doc["created_at"] = f.created_at;
    doc["updated_at"] = f.updated_at;
    OJson secrets = OJson::object();
    auto& members = secrets.get_ref<OJson::object_t&>();
    members.reserve(f.secrets.size());
    // Section names are unique already: append without the ordered map's linear key search.
    for (const auto& [section, entry] : f.secrets) members.OJson::object_t::Container::emplace_back(section, entry_json(entry));
    // Moved in, so the whole secrets subtree is not copied into the document.
    doc["secrets"] = std::move(secrets);
    return doc;
}

// Reads the whole file in 64 KiB chunks until `read` returns 0, and retries a read that a signal
// interrupted (EINTR).
std::expected<std::string, std::string> read_all(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os::error_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // `errno` is saved before `close`, which may overwrite it, so the error text names the
            // failed read.
            int e = errno;
            ::close(fd);
            return std::unexpected(os::error_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Only a `Format` failure becomes `invalid_format`; every other save failure is reported as `io`
// with the save's message.
VaultError from_save_error(SaveError e) {
    if (e.kind == SaveError::Kind::Format) return VaultError::invalid_format(std::move(e.message));
    return VaultError::io(std::move(e.message));
}

}  // namespace

// Fills a `VaultFile` from a JSON record; any field callback error ends the read and is returned.
std::expected<VaultFile, ReadError> read_vault_file(const In& in) {
    VaultFile f;
    const Field fields[] = {
        {"version",
         [&f](const In& v) -> Result {
             auto n = v.u32();
             if (!n) return std::unexpected(std::move(n.error()));
             f.version = *n;
             return {};
         }},
        {"created_at", into_string(f.created_at)},
        {"updated_at", into_string(f.updated_at)},
        {"secrets",
         [&f](const In& v) -> Result {
             // Clearing first means the map holds only the entries from the latest run of this
             // callback.
             f.secrets.clear();
             return v.map([&f](const std::string& section, const In& value) -> Result {
                 auto e = read_entry(value);
                 if (!e) return std::unexpected(std::move(e.error()));
                 f.secrets.insert_or_assign(section, std::move(*e));  // a repeated section keeps its later value
                 return {};
             });
         }},
    };
    if (auto r = in.record("VaultFile", fields); !r) return std::unexpected(std::move(r.error()));
    return f;
}

std::string serialize_vault_file(const VaultFile& file) { return json::pretty(document_json(file)); }

// A missing home folder is reported as `invalid_format`, not `io`. `create_directories` with an
// error code does not throw and treats an existing folder as success.
std::expected<fs::path, VaultError> vault_file_path() {
    if (os::home_dir().empty()) return std::unexpected(VaultError::invalid_format("could not locate platform data dir"));
    fs::path folder = os::app_data_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(VaultError::io(os::error_text(ec)));
    return folder / "vault.json";
}

// An existing file is read and decoded. A text that does not parse and a tree that does not decode
// both get the "parse vault.json: " prefix. A readable file at version 2 is refused with
// "unsupported vault version 2, expected 1".
std::expected<VaultFile, VaultError> load_vault_file(const fs::path& path, const Clock& now) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        auto text = read_all(path);
        if (!text) return std::unexpected(VaultError::io(std::move(text.error())));
        auto doc = json::parse(*text);
        if (!doc) return std::unexpected(VaultError::invalid_format(fmt::format("parse vault.json: {}", doc.error().display())));
        auto file = read_vault_file(doc->root());
        if (!file)
            return std::unexpected(VaultError::invalid_format(fmt::format("parse vault.json: {}", file.error().display())));
        if (file->version != kVaultVersion)
            return std::unexpected(VaultError::invalid_format(
                fmt::format("unsupported vault version {}, expected {}", file->version, kVaultVersion)));
        return std::move(*file);
    }

    // `now()` is called once, so `created_at` and `updated_at` of a new vault are equal.
    VaultFile fresh;
    fresh.version = kVaultVersion;
    fresh.created_at = now();
    fresh.updated_at = fresh.created_at;
    // Through the temporary file like every later save: a crash here must not leave a half-written vault.json.
    if (auto saved = save_vault(path, fresh); !saved) return std::unexpected(std::move(saved.error()));
    return fresh;
}

std::expected<void, VaultError> save_vault(const fs::path& path, const VaultFile& file) {
    auto r = save_json_atomically(document_json(file), path);
    if (!r) return std::unexpected(from_save_error(std::move(r.error())));
    return {};
}

}  // namespace brenik::vault
