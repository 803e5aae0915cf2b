#include "platform/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <string>

#include "platform/glib_handle.hpp"

namespace brindle {
namespace {

const SecretSchema schema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

using SecretValueHandle = Handle<SecretValue, secret_value_unref>;

}  // namespace

// Every call goes through libsecret's password functions, which take the back end libsecret
// chooses (the Secret Service, or its file back end in a sandbox or under SECRET_BACKEND=file):
// a secret written there is found there.
std::expected<std::optional<std::string>, std::string> LibsecretStore::read_secret(
    const SecretEntry& entry) {
  std::string service(entry.service), account(entry.account);
  GError* raw = nullptr;
  ObjectListHandle items(secret_password_search_sync(&schema, SECRET_SEARCH_UNLOCK, nullptr, &raw,
                                                     "service", service.c_str(), "account",
                                                     account.c_str(), nullptr));
  ErrorHandle error(raw);
  if (error) return std::unexpected(error_text(error, "the secret service failed"));
  if (!items) return std::nullopt;

  // A locked item is still found, and its secret cannot be had: an error, never "no secret".
  auto* item = static_cast<SecretRetrievable*>(items->data);
  SecretValueHandle value(secret_retrievable_retrieve_secret_sync(item, nullptr, &raw));
  error.reset(raw);
  if (!value) return std::unexpected(error_text(error, "the keyring is locked"));
  gsize length = 0;
  const gchar* secret = secret_value_get(value.get(), &length);
  return std::string(secret, length);
}

std::expected<void, std::string> LibsecretStore::write_secret(const SecretEntry& entry,
                                                              std::string_view secret) {
  std::string service(entry.service), account(entry.account), text(secret);
  std::string label = account + "." + service;
  GError* raw = nullptr;
  gboolean stored = secret_password_store_sync(
      &schema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &raw, "service",
      service.c_str(), "account", account.c_str(), nullptr);
  ErrorHandle error(raw);
  if (!stored) return std::unexpected(error_text(error, "the keyring refused the secret"));
  return {};
}

}  // namespace brindle
