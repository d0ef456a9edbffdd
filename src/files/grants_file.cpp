/*
 * Reads and writes the grants document. Reading parses the text to JSON, then hands the record
 * reader a table of named fields, each binding a reader to one slot of the GrantsFile or PathGrant
 * being filled, so values land in place. Writing goes the other way: grants_document builds an
 * object with version first, then sandbox_root (null when absent) and the grants array, each grant
 * through to_json, and serialize_grants_file prints it pretty. A scope's text and its enumerator
 * share one position in kGrantScopeTexts, so the enum and that table must list the scopes in the
 * same order.
 */
#include "files/grants_file.h"

#include "lib/atomic_save.h"

namespace brenik::files {

using json::In;
using json::ReadError;

// The enumerator's value indexes the table, so Read (0) gives "read"; `s` must be one of the three
// enumerators.
std::string_view grant_scope_text(GrantScope s) { return kGrantScopeTexts[static_cast<int>(s)]; }

std::string_view grant_scope_name(GrantScope s) {
    switch (s) {
        case GrantScope::Read: return "Read";
        case GrantScope::Write: return "Write";
        case GrantScope::Both: return "Both";
    }
    // Reached only for a value outside the three enumerators, which gets an empty name.
    return {};
}

std::expected<GrantScope, ReadError> read_grant_scope(const In& in) {
    auto k = in.variant(kGrantScopeTexts);
    if (!k) return std::unexpected(std::move(k.error()));
    // The matched position in kGrantScopeTexts becomes the enumerator, so "write" at position 1
    // yields GrantScope::Write.
    return static_cast<GrantScope>(*k);
}

void to_json(OJson& out, const PathGrant& g) {
    out = OJson::object();
    out["path"] = g.path;
    out["scope"] = grant_scope_text(g.scope);
    out["reason"] = g.reason;
    out["granted_at"] = g.granted_at;
}

namespace {

// Stores the reader's value in `slot`.
template <class T, class F>
json::Field field(std::string_view name, T& slot, F read, bool may_be_missing = false) {
    // The reader captures `slot` by reference, so the field table must be used while the record it
    // fills is alive; a failed read returns its error and leaves the slot untouched.
    return {name,
            [&slot, read](const In& v) -> std::expected<void, ReadError> {
                auto r = read(v);
                if (!r) return std::unexpected(std::move(r.error()));
                slot = std::move(*r);
                return {};
            },
            may_be_missing};
}

// None of the four fields is marked may_be_missing.
std::expected<PathGrant, ReadError> read_path_grant(const In& in) {
    PathGrant g;
    auto text = [](const In& v) { return v.string(); };
    json::Field fields[] = {
        field("path", g.path, text),
        field("scope", g.scope, read_grant_scope),
        field("reason", g.reason, text),
        field("granted_at", g.granted_at, text),
    };
    if (auto r = in.record("PathGrant", fields); !r) return std::unexpected(std::move(r.error()));
    return g;
}

}  // namespace

std::expected<GrantsFile, ReadError> read_grants_file(std::string_view bytes) {
    auto doc = json::parse(bytes);
    if (!doc) return std::unexpected(std::move(doc.error()));
    GrantsFile f;
    // The root stays empty when the document has no such key, since it is the only field marked as
    // possibly missing.
    f.sandbox_root.reset();
    json::Field fields[] = {
        field("version", f.version, [](const In& v) { return v.u32(); }),
        field("sandbox_root", f.sandbox_root, [](const In& v) { return v.optional([](const In& x) { return x.string(); }); },
              true),
        field("grants", f.grants,
              [](const In& v) -> std::expected<std::vector<PathGrant>, ReadError> {
                  std::vector<PathGrant> out;
                  // Grants are appended in document order, which keeps the first-match order; the
                  // first bad grant fails the whole file.
                  auto r = v.sequence([&](const In& item) -> std::expected<void, ReadError> {
                      auto g = read_path_grant(item);
                      if (!g) return std::unexpected(std::move(g.error()));
                      out.push_back(std::move(*g));
                      return {};
                  });
                  if (!r) return std::unexpected(std::move(r.error()));
                  return out;
              }),
    };
    // The record reader fills `f` through the references captured above, and `f` is returned only
    // when every field read.
    if (auto r = doc->root().record("GrantsFile", fields); !r) return std::unexpected(std::move(r.error()));
    return f;
}

OJson grants_document(const GrantsFile& file) {
    OJson doc = OJson::object();
    write_version_field(doc, file.version);
    // An absent root is written as null, so the key is present in every saved document.
    doc["sandbox_root"] = json::or_null(file.sandbox_root);
    OJson grants = OJson::array();
    // OJson(g) goes through to_json above.
    for (const auto& g : file.grants) grants.push_back(OJson(g));
    doc["grants"] = std::move(grants);
    return doc;
}

std::string serialize_grants_file(const GrantsFile& file) { return json::pretty(grants_document(file)); }

}  // namespace brenik::files
