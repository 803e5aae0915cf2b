#include "platform/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace brindle {
namespace {

const SecretSchema schema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

std::unique_ptr<GHashTable, HashTableUnref> attributes_of(const SecretEntry& entry,
                                                          std::string& service,
                                                          std::string& account) {
  service = entry.service;
  account = entry.account;
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), service.data());
  g_hash_table_insert(table, const_cast<char*>("account"), account.data());
  return std::unique_ptr<GHashTable, HashTableUnref>(table);
}

std::string message_of(const Error& error, const char* otherwise) {
  return error && error->message ? error->message : otherwise;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> LibsecretStore::read_secret(
    const SecretEntry& entry) {
  GError* raw = nullptr;
  Object<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  Error error(raw);
  if (!service) return std::unexpected(message_of(error, "the secret service is unreachable"));

  std::string service_name, account;
  auto attributes = attributes_of(entry, service_name, account);
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  std::unique_ptr<GList, ItemListFree> items(
      secret_service_search_sync(service.get(), &schema, attributes.get(), flags, nullptr, &raw));
  error.reset(raw);
  if (error) return std::unexpected(message_of(error, "the secret service failed"));
  if (!items) return std::nullopt;

  // A locked item is still found; its secret stays unloaded when it could not be unlocked.
  auto* item = static_cast<SecretItem*>(items->data);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item));
  if (!value) return std::unexpected("the keyring is locked");
  gsize length = 0;
  const gchar* secret = secret_value_get(value.get(), &length);
  return std::string(secret, length);
}

std::expected<void, std::string> LibsecretStore::write_secret(const SecretEntry& entry,
                                                              std::string_view secret) {
  std::string service(entry.service), account(entry.account), text(secret);
  std::string label = account + "." + service;
  GError* raw = nullptr;
  gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               text.c_str(), nullptr, &raw, "service",
                                               service.c_str(), "account", account.c_str(), nullptr);
  Error error(raw);
  if (!stored) return std::unexpected(message_of(error, "the keyring refused the secret"));
  return {};
}

}  // namespace brindle
