/*
 * Stores one sealed credential file per organisation and reads it through the cache. Loading takes
 * the file's version, tries the cache with it, and on a miss reads, unseals and parses the file.
 * Saving seals the JSON and replaces the file, and both saving and deleting drop the cached entry.
 * An organisation without a valid slug has no path: loading and deleting take that as nothing
 * stored, while saving fails.
 */
#include "auth/credential_files.hpp"

#include <cstdio>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/org_slug.hpp"
#include "core/read_whole_file.hpp"
#include "core/system_error_text.hpp"

namespace brindle {
namespace {

constexpr std::string_view kFolderName = "credentials";
constexpr std::string_view kExtension = ".bin";

// "acme.bin" is judged by the slug "acme". The extension is tested first, because the subtraction
// would wrap round for a name shorter than it.
bool is_credential_file_name(std::string_view name) {
  return name.ends_with(kExtension) &&
         is_valid_org_slug(name.substr(0, name.size() - kExtension.size()));
}

struct SaveTarget {
  std::filesystem::path path;
  VaultKey key;
};

// The organisation's file and the key that seals it, made when there is none.
std::expected<SaveTarget, std::string> save_target(const CredentialStore& store,
                                                   std::string_view org) {
  auto path = credential_file_path(store.folder, org);
  if (!path) return std::unexpected(path.error());
  if (!*path) return std::unexpected("choose your organisation first");
  // Asked for last, so a missing folder or organisation fails before a key can be made.
  auto key = store.vault.key(true);
  if (!key) return std::unexpected(key.error());
  return SaveTarget{**path, **key};
}

}  // namespace

std::expected<std::filesystem::path, std::string> credential_store_dir(
    const std::filesystem::path& folder) {
  if (folder.empty()) return std::unexpected("credential store not initialised");
  return folder;
}

// Has two kinds of failure: an error when the store has no folder, and an empty optional when the
// slug is not valid. Folder "/data" and organisation "acme" give "/data/credentials/acme.bin".
std::expected<std::optional<std::filesystem::path>, std::string> credential_file_path(
    const std::filesystem::path& folder, std::string_view org) {
  auto dir = credential_store_dir(folder);
  if (!dir) return std::unexpected(dir.error());
  if (!is_valid_org_slug(org)) return std::nullopt;
  // Spelled out rather than joined with `/`, which splits and copies the folder's parts twice:
  // every service call reads its sign-in through here.
  std::string file = dir->native();
  if (!file.ends_with('/')) file += '/';
  file.append(kFolderName).append("/").append(org).append(kExtension);
  return std::filesystem::path(std::move(file));
}

namespace {

// An organisation's file as seen now.
struct SeenFile {
  std::filesystem::path path;
  FileVersion version;
};

// None when the organisation has no file.
std::expected<std::optional<SeenFile>, std::string> see_file(const CredentialStore& store,
                                                             std::string_view org) {
  auto path = credential_file_path(store.folder, org);
  if (!path) return std::unexpected(path.error());
  if (!*path) return std::nullopt;
  auto version = file_version(**path);
  // A file that cannot be looked at for another reason also counts as none.
  if (!version) return std::nullopt;
  return SeenFile{**std::move(path), *version};
}

}  // namespace

// Answers from memory alone, without reading or unsealing the file. None can therefore mean that
// nothing is stored, that the file has not been loaded at its present version, or that the store
// has no folder; load_credential tells these apart.
std::optional<Credential> kept_credential(const CredentialStore& store, std::string_view org) {
  auto seen = see_file(store, org);
  if (!seen || !*seen) return std::nullopt;
  return store.cache.find((*seen)->path, (*seen)->version);
}

std::expected<std::optional<Credential>, std::string> load_credential(const CredentialStore& store,
                                                                      std::string_view org) {
  // Seen before it is read: a file replaced in between is read again next time.
  auto seen = see_file(store, org);
  if (!seen) return std::unexpected(seen.error());
  if (!*seen) return std::nullopt;
  const auto& [path, version] = **seen;
  if (auto kept = store.cache.find(path, version)) return kept;
  auto data = read_outside_file(path);
  // A file that cannot be read counts as no sign-in, whereas an error from the vault below is
  // passed on to the caller.
  if (!data) return std::nullopt;
  auto plaintext = store.vault.open(*data);
  if (!plaintext) return std::unexpected(plaintext.error());
  if (!*plaintext) return std::nullopt;
  auto credential = parse_credential(**plaintext);
  // Kept under the version seen before the read. If the file went from version A to B in between,
  // B's content is filed under A, and the next look sees B and misses. Text that did not parse is
  // not kept, so it is read again each time.
  if (credential) store.cache.keep(path, version, *credential);
  return credential;
}

// Passes the same checks as a save, and may make the key, but writes no credential. Creating the
// folder and writing the file can still fail later.
std::expected<void, std::string> credential_store_ready(const CredentialStore& store,
                                                        std::string_view org) {
  auto target = save_target(store, org);
  if (!target) return std::unexpected(target.error());
  return {};
}

std::expected<void, std::string> save_credential(const CredentialStore& store, std::string_view org,
                                                 const Credential& credential) {
  auto target = save_target(store, org);
  if (!target) return std::unexpected(target.error());
  // Sealed before the disk is touched, so a failure here leaves the stored credential as it was.
  auto sealed = vault_encrypt(target->key, credential_json(credential));
  if (!sealed) return std::unexpected(sealed.error());
  auto folder = target->path.parent_path();
  std::error_code error;
  // Returns false for a folder that already exists too, so the error code, not the result, tells a
  // failure.
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected("cannot create " + folder.string() + ": " + system_error_text(error));
  }
  auto failed = write_file_atomically(target->path, *sealed);
  // Done before the outcome is looked at, so that after a failed write as well the next load goes
  // to the file.
  store.cache.forget(target->path);
  if (failed) return std::unexpected("cannot save the credential: " + system_error_text(failed));
  return {};
}

std::expected<void, std::string> delete_credential(const CredentialStore& store,
                                                   std::string_view org) {
  auto path = credential_file_path(store.folder, org);
  if (!path) return std::unexpected(path.error());
  if (!*path) return {};
  std::error_code error;
  // A file that is already gone sets no error, so deleting twice succeeds.
  std::filesystem::remove(**path, error);
  store.cache.forget(**path);
  if (error) return std::unexpected("cannot remove the credential: " + system_error_text(error));
  return {};
}

void remove_stale_credential_temporaries(const std::filesystem::path& store_folder) {
  remove_stale_temporaries_in(store_folder / kFolderName, is_credential_file_name);
}

namespace {

namespace fs = std::filesystem;

void auth_line(const std::string& text) { std::fprintf(stderr, "[auth] %s\n", text.c_str()); }

}  // namespace

// With organisation "acme", credential.bin becomes credentials/acme.bin. Nothing happens without
// that file or a valid organisation. Failures are only printed, so the start goes on and the
// legacy file stays to be tried at the next one.
void move_legacy_credential(const fs::path& store_folder, const std::string& org) {
  std::error_code error;
  fs::path legacy = store_folder / "credential.bin";
  if (!fs::is_regular_file(legacy, error) || !is_valid_org_slug(org)) return;
  // Must spell the same path as credential_file_path, or the moved file would not be found.
  fs::path folder = store_folder / "credentials";
  fs::path target = folder / (org + ".bin");
  // An existing sign-in wins, since the rename would replace it silently. symlink_status looks at
  // the entry itself, so even a dangling link counts as taken.
  if (fs::exists(fs::symlink_status(target, error))) return;
  if (fs::create_directories(folder, error); error) {
    return auth_line("cannot create " + folder.string() + ": " + system_error_text(error));
  }
  // Moves the sealed bytes as they are, so the vault's key is not needed here.
  if (fs::rename(legacy, target, error); error) {
    auth_line("cannot move the credential to " + target.string() + ": " + system_error_text(error));
  }
}

}  // namespace brindle
