/*
 * Builds the organisation list from the known names and the credential files on disk, and deletes
 * the file of one that is to be forgotten. Neither function changes the known organisations; the
 * slug that forget_org_credential returns tells its caller what to drop.
 */
#include "auth/orgs.hpp"

#include <algorithm>
#include <system_error>

#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

bool credential_file_exists(const std::filesystem::path& folder, const std::string& org) {
  auto path = credential_file_path(folder, org);
  // An unusable folder and an invalid slug both count as not signed in.
  if (!path || !*path) return false;
  std::error_code error;
  // With an error_code, a failed look gives false instead of throwing.
  return std::filesystem::is_regular_file(**path, error);
}

}  // namespace

std::vector<OrgEntry> orgs_entries(const std::map<std::string, std::string>& known_orgs,
                                   std::string_view current_org,
                                   const std::filesystem::path& credentials_folder) {
  std::vector<OrgEntry> entries;
  entries.reserve(known_orgs.size());
  for (const auto& [slug, name] : known_orgs) {
    entries.push_back({slug, name.empty() ? slug : name, slug == current_org,
                       credential_file_exists(credentials_folder, slug)});
  }
  return entries;
}

std::expected<std::string, std::string> forget_org_credential(std::string_view org,
                                                              std::string_view current_org,
                                                              const CredentialStore& store) {
  std::string slug = lower_ascii(trim(org));
  // Compared after tidying, so " MXV " is refused while "mxv" is current.
  if (slug == current_org) {
    return std::unexpected("switch to another organisation before removing this one");
  }
  if (auto deleted = delete_credential(store, slug); !deleted)
    return std::unexpected(deleted.error());
  return slug;
}

}  // namespace brindle
