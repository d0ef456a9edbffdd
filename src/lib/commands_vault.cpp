/*
 * Supplies the vault module's table rows. Each row is synchronous and each takes the shared
 * VaultState through args::State. The store and update rows combine one required section with
 * optional label, context, tags and serviceType keys. Those optional values arrive as
 * std::optional and are moved on, so the vault functions can tell an absent key from an empty
 * value. vault_path ignores its state parameter even though the descriptor is still listed.
 */
#include "lib/commands.h"
#include "vault/vault.h"

namespace brenik::commands {

using vault::VaultState;

std::vector<Command> vault() {
    return {
        sync_command("vault_list", [](std::shared_ptr<VaultState> s) { return vault::vault_list(*s); },
                     args::State<VaultState>{}),
        sync_command("vault_search",
                     [](std::shared_ptr<VaultState> s, std::string query) { return vault::vault_search(*s, query); },
                     args::State<VaultState>{}, args::text("query")),
        sync_command("vault_get",
                     [](std::shared_ptr<VaultState> s, std::string section) { return vault::vault_get(*s, section); },
                     args::State<VaultState>{}, args::text("section")),
        sync_command("vault_store",
                     [](std::shared_ptr<VaultState> s, std::string section, Json secret,
                        std::optional<std::string> label, std::optional<std::string> context,
                        std::optional<std::vector<std::string>> tags, std::optional<std::string> service_type) {
                         // secret is decoded with args::any, so any JSON value is accepted. The
                         // lambda's parameters must follow the descriptor order exactly: section,
                         // secret, label, context, tags, serviceType.
                         return vault::vault_store(*s, section, secret, std::move(label), std::move(context),
                                                   std::move(tags), std::move(service_type));
                     },
                     args::State<VaultState>{}, args::text("section"), args::any("secret"), args::opt_text("label"),
                     args::opt_text("context"), args::opt_texts("tags"), args::opt_text("serviceType")),
        sync_command("vault_delete",
                     [](std::shared_ptr<VaultState> s, std::string section) { return vault::vault_delete(*s, section); },
                     args::State<VaultState>{}, args::text("section")),
        sync_command("vault_update_meta",
                     [](std::shared_ptr<VaultState> s, std::string section, std::optional<std::string> context,
                        std::optional<std::vector<std::string>> tags, std::optional<std::string> label) {
                         // This row's order is context, tags, label, unlike vault_store's
                         // label-first order. Both text options are std::optional<std::string>, so
                         // swapped descriptors would still compile and would pass the label as the
                         // context.
                         return vault::vault_update_meta(*s, section, std::move(context), std::move(tags),
                                                         std::move(label));
                     },
                     args::State<VaultState>{}, args::text("section"), args::opt_text("context"),
                     args::opt_texts("tags"), args::opt_text("label")),
        sync_command("vault_path", [](std::shared_ptr<VaultState>) { return vault::vault_path(); },
                     args::State<VaultState>{}),
        sync_command("vault_fingerprint", [](std::shared_ptr<VaultState> s) { return vault::vault_fingerprint(*s); },
                     args::State<VaultState>{}),
    };
}

}  // namespace brenik::commands
