#pragma once
// This computer as an approvals device: its Ed25519 key and what it was enrolled with, kept in
// yeslane.bin beside the credential files, sealed by the same vault.

#include <openssl/evp.h>

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/credential_files.hpp"

namespace brindle {

inline constexpr std::string_view kDamagedKey = "the approvals key is damaged";

struct Device {
  std::string seed;  // 32 random bytes in padded standard base64
  std::string server;
  std::string org;
  std::optional<std::string> device_id;  // none until enrolled
  std::string name;
  bool operator==(const Device&) const = default;
};

using PublicKey = std::array<unsigned char, 32>;

// Owns the key; OpenSSL wipes the secret when it frees it.
using SigningKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// <credential store folder>/yeslane.bin, or "credential store not initialised".
std::expected<std::filesystem::path, std::string> device_file_path(const CredentialStore& store);

// The stored device, or none when there is no file or it does not open or read as a device.
// Fails only when the store folder is not fixed, the keyring cannot be used, or the file is
// there but cannot be read.
std::expected<std::optional<Device>, std::string> load_device(const CredentialStore& store);

// Removes the temporaries of yeslane.bin that saves killed before their rename left: copies of
// the sealed key, which must not outlive the file.
void remove_stale_device_temporaries(const std::filesystem::path& store_folder);

// Replaces yeslane.bin whole, making the vault key when there is none.
std::expected<void, std::string> save_device(const CredentialStore& store, const Device& device);

// The compact JSON that yeslane.bin seals: seed, server, org, device_id, name.
std::string device_json(const Device& device);
// The record of that JSON (members in any order, others skipped, device_id null or missing);
// none for anything else.
std::optional<Device> parse_device(std::string_view text);

// The device id when the record was enrolled with exactly this address and organisation.
std::optional<std::string> matching_device(const Device& device, std::string_view server,
                                           std::string_view org);

// The device id of the current address (the yeslane_url setting as it is) and organisation;
// else the address rule's text, or "this device is not enrolled with this server".
std::expected<std::string, std::string> enrolled_device_id(const Device& device,
                                                           std::string_view yeslane_url,
                                                           std::string_view org);

// A new seed: 32 bytes from the system's secure random source.
std::expected<std::string, std::string> new_device_seed();

std::expected<SigningKey, std::string> device_signing_key(std::string_view seed);
std::expected<PublicKey, std::string> device_public_key(std::string_view seed);

// The 64 bytes of the Ed25519 signature of `message`.
std::expected<std::array<unsigned char, 64>, std::string> ed25519_sign(EVP_PKEY* key,
                                                                       std::string_view message);

// Four groups of four upper-case hex digits of the public key's SHA-256.
std::string device_fingerprint(const PublicKey& public_key);

}  // namespace brindle
