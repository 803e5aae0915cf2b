/*
 * Brings a settings record into the form the rest of the program can rely on: texts trimmed,
 * numbers within range, unusable entries dropped and some blank values replaced by defaults.
 * normalize_settings works through the record field by field with the small cleaners above it,
 * which return new values and report no errors. Some steps depend on earlier ones, above all the
 * list of known organisations, which needs the cleaned current one.
 */
#include "core/settings_normalize.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/org_slug.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

// Settings written for the service's former API host still point there.
constexpr std::string_view kFormerApiAddress = "https://api.brindle.fenwharf.cloud";
constexpr std::size_t kNameLimit = 120;
// A longer agent name is replaced by the default, whereas names over kNameLimit are cut to fit.
constexpr std::size_t kAgentLimit = 40;

std::string without_trailing(std::string text, std::string_view characters) {
  auto last = text.find_last_not_of(characters);
  // When every character is in the set, or the text is empty, nothing is found and all of it is
  // erased. For "app//" and "/" the last other character is at 2, so erasing starts at 3 and
  // leaves "app".
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

std::string without_leading(std::string text, std::string_view characters) {
  // A text made up only of these characters gives npos, which min turns into the full length, so
  // the whole text goes.
  text.erase(0, std::min(text.find_first_not_of(characters), text.size()));
  return text;
}

// The trimmed, lower-cased value when it is one of `allowed`, otherwise `fallback`.
std::string one_of(std::string_view value, std::initializer_list<std::string_view> allowed,
                   std::string_view fallback) {
  std::string cleaned = lower_ascii(trim(value));
  return std::ranges::find(allowed, cleaned) != allowed.end() ? cleaned : std::string(fallback);
}

// Entries are visited in key order, so when two keys clean to the same one the later wins.
std::map<std::string, std::string> clean_known_orgs(
    const std::map<std::string, std::string>& orgs) {
  std::map<std::string, std::string> cleaned;
  for (const auto& [slug, name] : orgs) {
    std::string key = lower_ascii(trim(slug));
    if (is_valid_org_slug(key)) cleaned[key] = cut_to_chars(trim(name), kNameLimit);
  }
  return cleaned;
}

void remember_current_org(Settings& settings) {
  if (!is_valid_org_slug(settings.org)) return;
  // The lookup adds the organisation with an empty name when it is new. An empty org_name leaves a
  // name already known in place.
  std::string& name = settings.known_orgs[settings.org];
  if (!settings.org_name.empty()) name = settings.org_name;
}

std::vector<std::string> clean_folders(const std::vector<std::string>& folders) {
  std::vector<std::string> kept;
  for (const std::string& folder : folders) {
    std::string cleaned = without_trailing(trim(folder), "/\\");
    // Compared after trimming and without regard to case, so "/src/app/" followed by "/SRC/app"
    // keeps only the first, in its own spelling.
    bool seen = std::ranges::any_of(
        kept, [&](const std::string& k) { return equal_ignoring_case(k, cleaned); });
    if (!cleaned.empty() && !seen) kept.push_back(std::move(cleaned));
  }
  return kept;
}

std::map<std::string, std::vector<std::string>> clean_codebases(
    const std::map<std::string, std::vector<std::string>>& codebases) {
  std::map<std::string, std::vector<std::string>> cleaned;
  for (const auto& [project, folders] : codebases) {
    std::string key = trim(project);
    std::vector<std::string> kept = clean_folders(folders);
    // A project left with no folders is dropped. When two keys trim to the same one, the later
    // list replaces the earlier; they are not merged.
    if (!key.empty() && !kept.empty()) cleaned[key] = std::move(kept);
  }
  return cleaned;
}

std::map<std::string, std::string> clean_work_agents(
    const std::map<std::string, std::string>& agents) {
  std::map<std::string, std::string> cleaned;
  for (const auto& [project, agent] : agents) {
    std::string key = trim(project);
    std::string value = trim(agent);
    if (!key.empty() && !value.empty()) cleaned[key] = std::move(value);
  }
  return cleaned;
}

std::optional<std::string> clean_tkh_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string cleaned = trim(*path);
  // A blank path becomes an absent one, so the key is left out of the JSON instead of being
  // written as an empty text.
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

TicketWork clean_ticket_work(TicketWork work) {
  const TicketWork defaults;
  // The empty text is among the allowed values, so a blank model or effort stays blank; only an
  // unknown word falls back to the default.
  work.model = one_of(work.model, {"haiku", "sonnet", "opus", "fable", ""}, defaults.model);
  work.effort = one_of(work.effort, {"low", "medium", "high", ""}, defaults.effort);
  work.agent = trim(work.agent);
  if (char_count(work.agent) > kAgentLimit) work.agent = defaults.agent;
  // Out-of-range values take the default and not the nearest bound: 6 becomes 4, not 5.
  if (work.reliance < 0 || work.reliance > 5) work.reliance = defaults.reliance;
  return work;
}

Autopilot clean_autopilot(Autopilot autopilot) {
  // An absent board does not equal 0, so only a stored zero is cleared; it is then written as
  // null.
  if (autopilot.board == 0u) autopilot.board.reset();
  autopilot.mode = one_of(autopilot.mode, {"off", "on", "idle"}, Autopilot{}.mode);
  // Here the nearest bound is taken: 0 minutes becomes 1, and 500 becomes 240.
  autopilot.idle_minutes = std::clamp(autopilot.idle_minutes, 1u, 240u);
  autopilot.max_runs = std::clamp(autopilot.max_runs, 1u, 4u);
  return autopilot;
}

}  // namespace

Settings normalize_settings(Settings settings) {
  settings.org = lower_ascii(trim(settings.org));
  settings.org_name = trim(settings.org_name);
  settings.known_orgs = clean_known_orgs(settings.known_orgs);
  // Must follow the three lines above: the lookup needs the cleaned slug, and clean_known_orgs
  // builds a new map from the old entries, so an entry added earlier would pass through it again.
  remember_current_org(settings);

  // Slashes go from both ends but not from the middle: " /ID.Fenwharf.cloud/ " becomes
  // "id.fenwharf.cloud".
  settings.quibb_domain =
      lower_ascii(without_trailing(without_leading(trim(settings.quibb_domain), "/"), "/"));
  if (settings.quibb_domain.empty()) settings.quibb_domain = kDefaultQuibbDomain;

  // An empty address stays empty: the API client gives it a meaning of its own.
  settings.vrel_base_url = without_trailing(trim(settings.vrel_base_url), "/");
  // Compared after the trailing slashes are gone, so the former address is recognised with or
  // without them.
  if (equal_ignoring_case(settings.vrel_base_url, kFormerApiAddress))
    settings.vrel_base_url = kDefaultVrelBaseUrl;

  settings.quibb_issuer = without_trailing(trim(settings.quibb_issuer), "/");
  settings.quibb_client_id = trim(settings.quibb_client_id);
  settings.poll_seconds = std::clamp<std::uint64_t>(settings.poll_seconds, 10, 600);
  settings.codebases = clean_codebases(settings.codebases);
  settings.tkh_path = clean_tkh_path(settings.tkh_path);

  settings.desk_label = cut_to_chars(trim(settings.desk_label), kNameLimit);
  // Tested after trimming, so a label of spaces also gets the machine name.
  if (settings.desk_label.empty()) settings.desk_label = machine_name();

  settings.work_agent_default = trim(settings.work_agent_default);
  settings.work_agents = clean_work_agents(settings.work_agents);
  settings.ticket_work = clean_ticket_work(std::move(settings.ticket_work));
  settings.autopilot = clean_autopilot(std::move(settings.autopilot));

  settings.yeslane_url = without_trailing(trim(settings.yeslane_url), "/");
  if (settings.yeslane_url.empty()) settings.yeslane_url = kDefaultYeslaneUrl;
  return settings;
}

}  // namespace brindle
