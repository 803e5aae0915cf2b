#pragma once
// The application's whole configuration, its JSON forms and settings.json.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle {

inline constexpr std::string_view kDefaultQuibbDomain = "id.fenwharf.cloud";
inline constexpr std::string_view kDefaultVrelBaseUrl = "https://brindle.fenwharf.cloud/app";
inline constexpr std::string_view kDefaultQuibbClientId = "brindle-desktop-pkce-client";
inline constexpr std::string_view kDefaultYeslaneUrl = "https://yeslane.fenwharf.cloud";
inline constexpr std::string_view kDefaultTicketAgent = "veldra";

struct TicketWork {
  std::string agent{kDefaultTicketAgent};
  std::int64_t reliance = 4;
  std::string model = "opus";
  std::string effort = "high";
  bool claudeLead = true;

  bool operator==(const TicketWork&) const = default;
};

struct Autopilot {
  std::string mode = "off";
  std::uint32_t idle_minutes = 15;
  std::uint32_t max_runs = 2;
  bool finish_running = true;
  std::optional<std::uint64_t> board;

  bool operator==(const Autopilot&) const = default;
};

// Fields in declaration order, which is also the order of both JSON forms. Maps are ordered by
// their keys' bytes. A value-initialised record holds every default but `desk_label`, which
// `default_settings` fills with the machine name.
struct Settings {
  std::string org;
  std::string org_name;
  std::map<std::string, std::string> known_orgs;
  std::string quibb_domain{kDefaultQuibbDomain};
  std::string vrel_base_url{kDefaultVrelBaseUrl};
  std::string quibb_issuer;
  std::string quibb_client_id{kDefaultQuibbClientId};
  std::uint64_t poll_seconds = 30;
  std::map<std::string, std::vector<std::string>> codebases;
  std::optional<std::string> tkh_path;
  std::string desk_label;
  std::string work_agent_default;
  std::map<std::string, std::string> work_agents;
  bool notify_needs_you = true;
  bool notify_finished = true;
  bool notify_failed = true;
  bool accept_work_requests = false;
  bool share_desk_with_org = false;
  TicketWork ticket_work;
  Autopilot autopilot;
  std::string yeslane_url{kDefaultYeslaneUrl};

  bool operator==(const Settings&) const = default;
};

// The defaults, with the machine name of the moment as `desk_label`.
Settings default_settings();

// This computer's name: COMPUTERNAME, else HOSTNAME (the first one set decides; trimmed),
// else the trimmed content of the host name file, else "this computer". Never fails.
std::string machine_name();
std::string machine_name(const std::filesystem::path& hostname_file);

// The text of settings.json: exactly one JSON value, no byte-order mark, no key twice in a record.
std::expected<Settings, std::string> settings_from_text(std::string_view text);
// An already parsed value (the settings argument of settings_set). Fields it does not give
// take their defaults; the message is the strict reader's.
std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value);

// Compact JSON, the form of the command replies.
std::string settings_to_json(const Settings& settings);
// Pretty JSON with two-space indentation, the form of settings.json.
std::string settings_to_pretty_json(const Settings& settings);

// The settings in settings.json; a missing or unreadable file, or one that does not hold a
// valid record, gives the defaults. The result is not normalised.
Settings load_settings(const std::filesystem::path& path);

// Writes the pretty form through a temporary file and a rename, creating missing folders. An
// existing file that would not load is first kept beside it as "<name>.unreadable" (numbered
// after the first, so nothing kept earlier is replaced). Fails with
// "cannot create <folder>: <reason>" or "cannot write <file>: <reason>".
std::expected<void, std::string> save_settings(const std::filesystem::path& path,
                                               const Settings& settings);

}  // namespace brindle
