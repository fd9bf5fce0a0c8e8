/*
 * Keeps secrets in the desktop keyring through libsecret's synchronous calls, which block the
 * calling thread. Each operation connects to the service and searches by attributes; because a
 * search also returns items that carry more attributes than asked for, saving, reading and
 * removing then keep only exact matches. Failed connections and searches are logged and come back
 * as an error, an empty optional, false or an empty list. Nothing is cached between calls, and a
 * locked keyring is reported rather than unlocked.
 */
#include "Support/SecretStore.hpp"

#include <memory>

#include <libsecret/secret.h>

#include "Platform/Text.hpp"
#include "diagnostics/AppLog.hpp"

namespace {

// Drops the one reference the pointer owns, so it may only hold objects that libsecret returned
// with a reference for the caller.
template <class T>
struct GFree {
    void operator()(T* p) const { g_object_unref(p); }
};
using ServicePtr = std::unique_ptr<SecretService, GFree<SecretService>>;
using CollectionPtr = std::unique_ptr<SecretCollection, GFree<SecretCollection>>;

// Releases every item as well as the list nodes: an item taken from the list in a loop is borrowed
// and must not be used once the list is gone.
struct ListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

struct TableFree {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Table = std::unique_ptr<GHashTable, TableFree>;

// Owns the GError a call may set. GLib wants the pointer null going into each call, so a box may
// serve several calls only if the first failure ends the sequence, as in `save`.
struct ErrorBox {
    GError* error = nullptr;
    ~ErrorBox() { g_clear_error(&error); }
    // The fallback covers a call that reports failure without setting an error.
    std::string text() const { return error ? error->message : "unknown error"; }
};

void logFailure(std::string_view what, std::string_view why) {
    AppLog::ui().error("secrets: " + std::string(what) + " failed: " + std::string(why));
}

/// A failed save: logged, and its reason handed back.
SecretStore::Saved saveFailed(std::string why) {
    // Logged first, because the next line moves `why` away.
    logFailure("save", why);
    return std::unexpected(SecretStore::SaveError{std::move(why)});
}

// The table owns copies of the keys and values and frees them with g_free, so `attributes` need
// not outlive it.
Table makeTable(const SecretStore::Attributes& attributes) {
    Table table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto& [key, value] : attributes)
        g_hash_table_insert(table.get(), g_strdup(key.c_str()), g_strdup(value.c_str()));
    return table;
}

// Copies the item's attributes into a map that can be compared with the caller's. An item bearing
// libsecret's marker would otherwise never equal that map, and the exact matches would miss it.
SecretStore::Attributes attributesOf(SecretItem* item) {
    SecretStore::Attributes result;
    Table table(secret_item_get_attributes(item));
    if (!table) return result;
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, table.get());
    while (g_hash_table_iter_next(&iter, &key, &value))
        result.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
    // libsecret's own schema marker is no attribute of ours.
    result.erase("xdg:schema");
    return result;
}

std::string labelOf(SecretItem* item) {
    // The label comes as a fresh allocation that belongs to the caller, hence the copy and the
    // g_free; null reads as an empty text.
    gchar* label = secret_item_get_label(item);
    std::string text = label ? label : "";
    g_free(label);
    return text;
}

class SecretServiceStore final : public SecretStore {
public:
    // Overwrites the secret of the first exact match and leaves its label alone; only when there
    // is no match does it create an item in the default keyring.
    Saved save(const Attributes& attributes, std::string_view secret, const std::string& label) override {
        std::string why;
        auto service = connect("save", &why);
        if (!service) return std::unexpected(SaveError{why});
        ErrorBox error;
        auto found = search(service.get(), attributes, SECRET_SEARCH_ALL, "save", &why);
        if (!found) return std::unexpected(SaveError{why});
        // The size is passed because a string_view need not end in a zero byte. The value is made
        // once and serves both the replacing and the creating path.
        std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"), secret_value_unref);
        for (GList* node = found->get(); node; node = node->next) {
            auto* item = SECRET_ITEM(node->data);
            // A search for service and account also finds an item that has those two and a third
            // attribute; overwriting that one would destroy another secret.
            if (attributesOf(item) != attributes) continue;
            if (secret_item_get_locked(item)) return saveFailed("the keyring is locked");
            if (!secret_item_set_secret_sync(item, value.get(), nullptr, &error.error))
                return saveFailed("the keyring refused it: " + error.text());
            return {};
        }
        // Asking for a missing default keyring, or unlocking a locked one, would prompt.
        CollectionPtr collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error.error));
        // Null without an error means that no keyring has the default alias; null with one means
        // the lookup itself failed.
        if (!collection)
            return saveFailed(error.error ? "the default keyring cannot be opened: " + error.text()
                                          : "there is no default keyring");
        if (secret_collection_get_locked(collection.get())) return saveFailed("the keyring is locked");
        const auto table = makeTable(attributes);
        SecretItem* created = secret_item_create_sync(collection.get(), nullptr, table.get(), label.c_str(),
                                                      value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &error.error);
        if (!created) return saveFailed("the keyring refused it: " + error.text());
        // Gives up only our reference to the object; the item stays in the keyring.
        g_object_unref(created);
        return {};
    }

    // A missing item and an unreadable one both give an empty optional; a caller can't tell them
    // apart.
    std::optional<std::string> read(const Attributes& attributes) const override {
        auto service = connect("read");
        if (!service) return std::nullopt;
        // SECRET_SEARCH_LOAD_SECRETS fetches the secrets along with the items; without it
        // secret_item_get_secret would have nothing loaded to return.
        auto found = search(service.get(), attributes,
                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), "read");
        if (!found) return std::nullopt;
        for (GList* node = found->get(); node; node = node->next) {
            auto* item = SECRET_ITEM(node->data);
            if (attributesOf(item) != attributes) continue;
            if (secret_item_get_locked(item)) {
                logFailure("read", "the keyring is locked");
                return std::nullopt;
            }
            SecretValue* value = secret_item_get_secret(item);
            if (!value) return std::nullopt;
            gsize length = 0;
            // The bytes belong to `value`, so they are copied before the unref, by length so that
            // a zero byte inside does not cut the text short.
            const gchar* bytes = secret_value_get(value, &length);
            std::string text(bytes, length);
            secret_value_unref(value);
            if (!Text::isValidUtf8(text)) return std::nullopt;
            return text;
        }
        return std::nullopt;
    }

    // Tries every exact match, even after one fails: with two matches, of which the first is
    // refused and the second deleted, the result is false. No match at all counts as removed.
    bool remove(const Attributes& attributes) override {
        auto service = connect("delete");
        if (!service) return false;
        auto found = search(service.get(), attributes, SECRET_SEARCH_ALL, "delete");
        if (!found) return false;
        bool removed = true;
        for (GList* node = found->get(); node; node = node->next) {
            auto* item = SECRET_ITEM(node->data);
            if (attributesOf(item) != attributes) continue;
            // A fresh box for each item, since the loop goes on after a failure and the next call
            // needs a null error.
            ErrorBox error;
            if (!secret_item_delete_sync(item, nullptr, &error.error)) {
                logFailure("delete", error.text());
                removed = false;
            }
        }
        return removed;
    }

    // Here the inclusive search is what is wanted, so there is no exact comparison. Secrets are
    // not loaded. An empty result means either no items or a failure, which is logged.
    std::vector<Item> list(const std::string& service) const override {
        std::vector<Item> items;
        auto connection = connect("list");
        if (!connection) return items;
        auto found = search(connection.get(), {{"service", service}}, SECRET_SEARCH_ALL, "list");
        if (!found) return items;
        for (GList* node = found->get(); node; node = node->next) {
            auto* item = SECRET_ITEM(node->data);
            items.push_back({attributesOf(item), labelOf(item)});
        }
        return items;
    }

private:
    // Returns null when no service answers, after logging the reason under the operation's name
    // `what`; `why` is filled only for callers that pass it. The session opened here is what
    // secrets are transferred over.
    static ServicePtr connect(std::string_view what, std::string* why = nullptr) {
        ErrorBox error;
        ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error));
        if (!service) {
            const std::string reason = "no Secret Service answers (" + error.text() + ")";
            logFailure(what, reason);
            if (why) *why = reason;
        }
        return service;
    }

    // Items whose attributes include these; callers keep the exact matches. Locked items are
    // returned as they are and never unlocked here.
    static std::optional<ItemList> search(SecretService* service, const Attributes& attributes, SecretSearchFlags flags,
                                          std::string_view what, std::string* why = nullptr) {
        ErrorBox error;
        const auto table = makeTable(attributes);
        GList* found = secret_service_search_sync(service, nullptr, table.get(), flags, nullptr, &error.error);
        // The error decides, not the list: GLib's empty list is a null pointer, so null without an
        // error is a search that found nothing.
        if (error.error) {
            logFailure(what, error.text());
            if (why) *why = "the keyring cannot be searched: " + error.text();
            if (found) g_list_free_full(found, g_object_unref);
            return std::nullopt;
        }
        // A filled optional may thus hold a null list, over which the callers' loops run zero
        // times; only nullopt means failure.
        return ItemList(found);
    }
};

}  // namespace

SecretStore& SecretStore::system() {
    static SecretServiceStore store;
    return store;
}
