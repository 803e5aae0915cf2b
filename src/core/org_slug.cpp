/*
 * Checks slugs byte by byte against ASCII ranges, so capitals and accented letters are refused;
 * require_org returns the setting unchanged or an error, without trimming or lowering it.
 */
#include "core/org_slug.hpp"

#include <algorithm>

namespace brindle {

bool is_valid_org_slug(std::string_view text) {
  if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
  return std::ranges::all_of(
      text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::expected<std::string, std::string> require_org(std::string_view org_setting) {
  if (!is_valid_org_slug(org_setting)) return std::unexpected("choose your organisation first");
  return std::string(org_setting);
}

}  // namespace brindle
