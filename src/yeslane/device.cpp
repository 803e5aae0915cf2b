/*
 * Keeps this computer's signing key and enrolment record in one sealed file, and derives from the
 * key all that others need. save_device turns a Device into JSON, seals it with the vault key and
 * replaces the file; load_device goes the opposite way. The record holds only the seed, so
 * device_signing_key rebuilds the private key from it on demand, and device_public_key and
 * device_fingerprint follow from that. Buffers that held the plaintext or the raw seed are wiped
 * after use.
 */
#include "yeslane/device.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/read_whole_file.hpp"
#include "core/strict_json.hpp"
#include "core/system_error_text.hpp"
#include "yeslane/canonical_json.hpp"
#include "yeslane/yeslane_client.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kFileName = "yeslane.bin";
constexpr std::size_t kSeedBytes = 32;

// The pointer points into `object` and is valid only while that lives unchanged. Null stands for a
// missing member as well as one that is not text.
const std::string* text_member(const json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                     : nullptr;
}

// The plaintext under the vault key, which is made when there is none.
std::expected<std::string, std::string> seal(const CredentialStore& store,
                                             std::string_view plaintext) {
  auto key = store.vault.key(true);
  if (!key) return std::unexpected(key.error());
  // Getting the key can succeed and still yield none, so this is a separate check from the failure
  // above; both come before the key is dereferenced.
  if (!*key) return std::unexpected("keychain: no key");
  return vault_encrypt(**key, plaintext);
}

}  // namespace

std::expected<std::filesystem::path, std::string> device_file_path(const CredentialStore& store) {
  auto folder = credential_store_dir(store.folder);
  if (!folder) return std::unexpected(folder.error());
  return *folder / kFileName;
}

void remove_stale_device_temporaries(const std::filesystem::path& store_folder) {
  // When the folder cannot be resolved there is nothing to clean, and the error is dropped.
  if (auto folder = credential_store_dir(store_folder))
    remove_stale_temporaries(*folder / kFileName);
}

std::string device_json(const Device& device) {
  // Keeps the members in the order they are added, where plain nlohmann::json would sort them by
  // name.
  ordered_json record;
  record["seed"] = device.seed;
  record["server"] = device.server;
  record["org"] = device.org;
  record["device_id"] = device.device_id ? ordered_json(*device.device_id) : ordered_json();
  record["name"] = device.name;
  // With the replace handler, invalid UTF-8 in a name becomes U+FFFD; the default handler would
  // throw.
  return record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Checks the shape only. A seed that is not base64 of 32 bytes still gives a Device and is refused
// later, by device_signing_key.
std::optional<Device> parse_device(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->value.is_object() || parsed->repeated_keys.contains("")) {
    return std::nullopt;
  }
  const json& record = parsed->value;
  const auto* seed = text_member(record, "seed");
  const auto* server = text_member(record, "server");
  const auto* org = text_member(record, "org");
  const auto* name = text_member(record, "name");
  if (!seed || !server || !org || !name) return std::nullopt;
  Device device{*seed, *server, *org, std::nullopt, *name};
  // Null and missing both mean not enrolled, but an id of another type rejects the whole record.
  if (auto id = record.find("device_id"); id != record.end() && !id->is_null()) {
    if (!id->is_string()) return std::nullopt;
    device.device_id = id->get<std::string>();
  }
  return device;
}

std::expected<std::optional<Device>, std::string> load_device(const CredentialStore& store) {
  auto path = device_file_path(store);
  if (!path) return std::unexpected(path.error());
  auto sealed = read_outside_file(*path);
  if (!sealed) {
    // Only a missing file means "no device"; any other read error is a failure, for the reason
    // below.
    if (sealed.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    // Read as "no device", a file we may not read would have its key replaced by the next
    // enrolment while the service still lists the old one.
    return std::unexpected("cannot read " + std::string(kFileName) + ": " +
                           system_error_text(sealed.error()));
  }
  auto plaintext = store.vault.open(*sealed);
  if (!plaintext) return std::unexpected(plaintext.error());
  if (!*plaintext) return std::nullopt;
  auto device = parse_device(**plaintext);
  // The plaintext holds the seed, so it is wiped whether or not it parsed. The returned Device has
  // its own copy of the seed.
  OPENSSL_cleanse((*plaintext)->data(), (*plaintext)->size());
  return device;
}

std::expected<void, std::string> save_device(const CredentialStore& store, const Device& device) {
  std::string plaintext = device_json(device);
  auto sealed = seal(store, plaintext);
  // Wiped before the result of sealing is looked at, so the failure path is covered too.
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  if (!sealed) return std::unexpected(sealed.error());
  auto path = device_file_path(store);
  if (!path) return std::unexpected(path.error());
  auto folder = path->parent_path();
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected("cannot create " + folder.string() + ": " + system_error_text(error));
  }
  // The returned error code tests true on failure, so entering this branch means the file was not
  // saved.
  if (auto failed = write_file_atomically(*path, *sealed)) {
    return std::unexpected("cannot save " + std::string(kFileName) + ": " +
                           system_error_text(failed));
  }
  return {};
}

// A record with a key but no id never matches. Addresses are compared as exact text, so `server`
// must be in the form that check_yeslane_url gives, which is also the form enrol_device stores.
std::optional<std::string> matching_device(const Device& device, std::string_view server,
                                           std::string_view org) {
  if (!device.device_id || device.server != server || device.org != org) return std::nullopt;
  return device.device_id;
}

std::expected<std::string, std::string> enrolled_device_id(const Device& device,
                                                           std::string_view yeslane_url,
                                                           std::string_view org) {
  auto server = check_yeslane_url(yeslane_url);
  if (!server) return std::unexpected(server.error());
  auto device_id = matching_device(device, *server, org);
  if (!device_id) return std::unexpected("this device is not enrolled with this server");
  return *device_id;
}

std::expected<std::string, std::string> new_device_seed() {
  std::array<unsigned char, kSeedBytes> seed;
  // RAND_bytes gives 1 on success; with any other result the array must not become a key.
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    return std::unexpected("no random bytes for a new approvals key");
  }
  // 32 bytes make 44 base64 characters, padding included.
  std::string text = base64_encode(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return text;
}

std::expected<SigningKey, std::string> device_signing_key(std::string_view seed) {
  auto secret = base64_decode_exact(seed, kSeedBytes);
  if (!secret) return std::unexpected(std::string(kDamagedKey));
  SigningKey key(EVP_PKEY_new_raw_private_key(
                     EVP_PKEY_ED25519, nullptr,
                     reinterpret_cast<const unsigned char*>(secret->data()), secret->size()),
                 &EVP_PKEY_free);
  // OpenSSL has copied the bytes into the key by now, so this copy can go, before the null check
  // so that a failed import wipes it as well.
  OPENSSL_cleanse(secret->data(), secret->size());
  if (!key) return std::unexpected(std::string(kDamagedKey));
  return key;
}

std::expected<PublicKey, std::string> device_public_key(std::string_view seed) {
  auto key = device_signing_key(seed);
  if (!key) return std::unexpected(key.error());
  PublicKey public_key;
  // Goes in as the room available and comes back as the bytes written, hence the comparison after
  // the call.
  std::size_t length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key->get(), public_key.data(), &length) != 1 ||
      length != public_key.size()) {
    return std::unexpected(std::string(kDamagedKey));
  }
  return public_key;
}

std::expected<std::array<unsigned char, 64>, std::string> ed25519_sign(EVP_PKEY* key,
                                                                       std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  std::array<unsigned char, 64> signature;
  std::size_t length = signature.size();
  // Ed25519 does its own hashing, so no digest is named, and it signs the whole message in one
  // EVP_DigestSign call, with no update steps. The order of the conditions matters: a null context
  // stops before it is used.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    return std::unexpected("the decision could not be signed");
  }
  return signature;
}

std::string device_fingerprint(const PublicKey& public_key) {
  std::string digest =
      sha256({reinterpret_cast<const char*>(public_key.data()), public_key.size()});
  // The first 8 bytes of the digest make 16 hex digits. A digest that begins 0a1b2c3d4e5f6071
  // reads 0A1B-2C3D-4E5F-6071.
  std::string hex = hex_lower({reinterpret_cast<const unsigned char*>(digest.data()), 8});
  std::string fingerprint;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (i > 0 && i % 4 == 0) fingerprint += '-';
    fingerprint += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
  }
  return fingerprint;
}

}  // namespace brindle
