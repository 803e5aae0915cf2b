#pragma once
// The organisations this computer has worked with, as the organisation switcher lists them,
// and the removal of one the person no longer wants.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "auth/credential_files.hpp"

namespace brindle {

struct OrgEntry {
  std::string org;
  std::string name;  // the stored name, or the slug when none is stored
  bool current = false;
  bool signed_in = false;  // its credential file exists and is a file
  bool operator==(const OrgEntry&) const = default;
};

// {"org","name","current","signed_in"}, members in that order when the JSON type keeps order.
template <typename Json>
void to_json(Json& j, const OrgEntry& entry) {
  j = Json::object();
  j["org"] = entry.org;
  j["name"] = entry.name;
  j["current"] = entry.current;
  j["signed_in"] = entry.signed_in;
}

// One entry for each known organisation, in byte order of the slugs. The file system is asked
// afresh for each. An organisation that is current but not known is not listed.
std::vector<OrgEntry> orgs_entries(const std::map<std::string, std::string>& known_orgs,
                                   std::string_view current_org,
                                   const std::filesystem::path& credentials_folder);

// The first steps of forgetting an organisation: the slug is the text trimmed and with A-Z
// lowered; the current organisation is refused with "switch to another organisation before
// removing this one"; then its credential file goes. Returns the slug to drop from known_orgs.
std::expected<std::string, std::string> forget_org_credential(std::string_view org,
                                                              std::string_view current_org,
                                                              const CredentialStore& store);

}  // namespace brindle
