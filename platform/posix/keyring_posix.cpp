// The desktop keyring through the Secret Service (libsecret). Items carry the attribute
// "item" under the schema below; searches never ask to unlock, so a locked keyring is
// reported instead of raising a prompt nobody may be there to answer.
#include "platform/keyring.h"

#include "platform/error.h"

#include <libsecret/secret.h>

#include <memory>

namespace quay::platform {

namespace {

// Built once, on the first call, by the static initializer and shared by search, store and clear,
// so stored items are found again. The unset attribute slots stay zeroed, which ends the attribute
// list after "item".
const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quay.Server.MasterPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"item", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Owns the GError that a libsecret call fills in and frees it when the scope ends. Text gives that
// error's message, or `fallback` when no error or message is set.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    std::string Text(const char* fallback) const { return error && error->message ? error->message : fallback; }
};

struct UnrefObject {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
using Service = std::unique_ptr<SecretService, UnrefObject>;

// On failure the result is empty and `e.error` holds the reason, which the caller turns into its
// message.
Service Connect(ErrorHolder& e) {
    return Service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error));
}

}  // namespace

KeyringLookup KeyringFind(const std::string& item) {
    KeyringLookup out;
    ErrorHolder e;
    Service service = Connect(e);
    if (!service) {
        out.error = e.Text("no Secret Service in this session");
        return out;
    }
    // The table has no free functions, so it only borrows "item" and `item`'s buffer. That is why
    // it is released right after the search, while `item` is still alive.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("item"), const_cast<char*>(item.c_str()));
    GList* items =
        secret_service_search_sync(service.get(), Schema(), attributes, SECRET_SEARCH_LOAD_SECRETS, nullptr, &e.error);
    g_hash_table_unref(attributes);
    if (e.error) {
        out.error = e.Text("the keyring search failed");
        return out;
    }
    // A finished search starts at kNotFound. The first unlocked item with a loaded secret makes it
    // kFound and ends the loop. Locked items only count when none gave a secret: one locked and
    // one unlocked gives kFound, one locked alone gives kUnavailable.
    out.state = KeyringState::kNotFound;
    bool locked = false;
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* found = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(found)) {
            locked = true;
            continue;
        }
        SecretValue* value = secret_item_get_secret(found);
        if (value == nullptr) continue;
        gsize length = 0;
        const gchar* text = secret_value_get(value, &length);
        // The text is copied by its length before the value is released, so a secret with embedded
        // NUL bytes stays whole.
        out.secret.assign(text, length);
        out.state = KeyringState::kFound;
        secret_value_unref(value);
        break;
    }
    g_list_free_full(items, g_object_unref);
    if (out.state == KeyringState::kNotFound && locked) {
        out.state = KeyringState::kUnavailable;
        out.error = "the keyring is locked";
    }
    return out;
}

void KeyringStore(const std::string& item, const std::string& label, const std::string& secret) {
    ErrorHolder e;
    const gboolean stored =
        secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &e.error, "item", item.c_str(), nullptr);
    if (!stored) throw PlatformError("cannot keep the secret in the keyring: " + e.Text("refused"));
}

void KeyringRemove(const std::string& item) {
    ErrorHolder e;
    // Only a set error counts. A search that matched nothing removes nothing and is not an error,
    // so removing an absent item succeeds.
    secret_password_clear_sync(Schema(), nullptr, &e.error, "item", item.c_str(), nullptr);
    if (e.error) throw PlatformError("cannot remove the secret from the keyring: " + e.Text("refused"));
}

}  // namespace quay::platform
