/*
 * Checks a desk announcement from the outside in: the desk's own fields, then its autopilot, then
 * each folder, passing the first refusal up unchanged. The autopilot and folder objects are
 * closed, so a member name they don't list is refused by name. The folder list has its own entry
 * point, which therefore tests the value's type itself and assumes nothing about the desk around
 * it.
 */
#include "brindle/desk_validators.hpp"

namespace brindle {
namespace {

// For max_runs with 1 and 4 this gives "autopilot's max_runs is a whole number from 1 to 4".
std::string whole_range_message(std::string_view key, std::uint64_t min, std::uint64_t max) {
  return "autopilot's " + std::string(key) + " is a whole number from " + std::to_string(min) +
         " to " + std::to_string(max);
}

// Leaving autopilot out passes, but a null is refused because it is not an object. Within it each
// setting is optional, so a partial object is accepted.
Check check_autopilot(const json& body) {
  const json* autopilot = member(body, "autopilot");
  if (!autopilot) return {};
  if (!autopilot->is_object()) return refuse("autopilot is an object");
  if (auto key = first_other_key(*autopilot,
                                 {"mode", "idle_minutes", "max_runs", "finish_running", "board"})) {
    return refuse("`" + *key + "` is not an autopilot setting");
  }
  if (!absent_or_one_of(member(*autopilot, "mode"), {"off", "on", "idle"})) {
    return refuse("autopilot's mode is off, on or idle");
  }
  struct Range {
    std::string_view key;
    std::uint64_t min, max;
  };
  // The table holds the limits for both the test and its message, so the two can't drift apart. An
  // idle_minutes of 0 or 241 is refused.
  for (auto [key, min, max] : {Range{"idle_minutes", 1, 240}, Range{"max_runs", 1, 4}}) {
    const json* value = member(*autopilot, key);
    if (value && !is_whole_in(*value, min, max)) return refuse(whole_range_message(key, min, max));
  }
  if (!absent_or_bool(member(*autopilot, "finish_running"))) {
    return refuse("autopilot's finish_running is true or false");
  }
  if (!absent_null_or_id(member(*autopilot, "board"))) {
    return refuse("autopilot's board is a saved board's id, or null");
  }
  return {};
}

Check check_folder(const json& folder) {
  if (!folder.is_object()) return refuse("a desk's folder is an object");
  if (auto key = first_other_key(folder, {"projects", "name", "path", "remote"})) {
    return refuse(*key + " is not a folder field");
  }
  struct TextField {
    std::string_view key;
    std::size_t limit;
    bool required;  // must be there and not blank
  };
  for (auto [key, limit, required] : {TextField{"name", 120, false}, TextField{"path", 1000, true},
                                      TextField{"remote", 300, false}}) {
    const json* value = member(folder, key);
    // Only path must be there and filled. The name and remote may be missing or null, and
    // otherwise need only keep within their limit, so a null remote passes where a null path
    // fails.
    bool ok = required ? value && is_filled_text_within(*value, limit)
                       : !value || value->is_null() || is_text_within(*value, limit);
    if (!ok) {
      return refuse("a folder's " + std::string(key) + " is text of at most " +
                    std::to_string(limit) + " characters");
    }
  }
  const json* projects = member(folder, "projects");
  if (projects && !is_list_of_ids(*projects, 50)) {
    return refuse("a folder's projects are at most 50 project ids");
  }
  return {};
}

}  // namespace

Check check_desk_body(const json& body) {
  const json* name = member(body, "name");
  if (!name || !is_filled_text_within(*name, 120))
    return refuse("a desk is named, in 1 to 120 characters");
  if (auto accepts = check_optional_bool(body, "accepts_requests"); !accepts) return accepts;
  if (auto shared = check_optional_bool(body, "shared"); !shared) return shared;
  const json* idle = member(body, "idle_seconds");
  // The test asks whether a whole number could be read at all, not whether it is zero, and sets no
  // range.
  if (idle && !idle->is_null() && !whole_number(*idle)) {
    return refuse("idle_seconds is a whole number of seconds, or null");
  }
  if (auto autopilot = check_autopilot(body); !autopilot) return autopilot;
  const json* folders = member(body, "folders");
  return folders ? check_desk_folders(*folders) : Check{};
}

Check check_desk_folders(const json& value) {
  if (!value.is_array()) return refuse("a desk's folders are a list");
  // A list of 101 is refused before any folder in it is examined, which bounds the work of the
  // loop below. An empty list passes.
  if (value.size() > 100) return refuse("a desk announces at most 100 folders");
  for (const json& folder : value) {
    if (auto checked = check_folder(folder); !checked) return checked;
  }
  return {};
}

}  // namespace brindle
