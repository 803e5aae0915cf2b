/*
 * Reads fields of JSON write bodies and turns broken rules into refusal messages. The predicates
 * answer yes or no about one value and accept a value of the wrong type as a plain no. The check
 * functions fetch a field with member, hand the pointer to a predicate, and return either an empty
 * Check or a refusal text. A null pointer means the field is absent, so each rule decides for
 * itself whether absence passes. No state is kept between calls.
 */
#include "brindle/field_rules.hpp"

#include <algorithm>

#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_capital(char c) { return c >= 'A' && c <= 'Z'; }

// The pointer leads into the value's own string, with no copy made, so it may be used only while
// the value lives unchanged.
const std::string* text_of(const json& value) {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

}  // namespace

// A field that holds JSON null gives a pointer to that null, not nullptr. Callers such as
// check_ticket_parent depend on this to tell "set to null" from "not sent". The pointer is into
// body and must not outlive it.
const json* member(const json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> whole_number(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Bodies built in this program rather than parsed hold small integers as signed.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

bool is_whole_in(const json& value, std::uint64_t min, std::uint64_t max) {
  auto n = whole_number(value);
  return n && *n >= min && *n <= max;
}

bool is_id(const json& value) {
  auto n = whole_number(value);
  return n && *n >= 1;
}

bool is_list_of_ids(const json& value, std::size_t max_length) {
  // The size is tested first, so an overlong list is refused without a walk over its elements. An
  // empty list passes, and so do repeated ids.
  return value.is_array() && value.size() <= max_length &&
         std::ranges::all_of(value, [](const json& e) { return is_id(e); });
}

bool is_text_within(const json& value, std::size_t limit) {
  const auto* text = text_of(value);
  return text && char_count(*text) <= limit;
}

bool is_filled_text_within(const json& value, std::size_t limit) {
  // The length test comes first because it also proves that the value is a string; get_ref throws
  // on any other type.
  return is_text_within(value, limit) && !is_blank(value.get_ref<const std::string&>());
}

bool is_one_of(const json& value, Words words) {
  const auto* text = text_of(value);
  return text && std::ranges::find(words, std::string_view(*text)) != words.end();
}

bool absent_or_text_within(const json* value, std::size_t limit) {
  return !value || is_text_within(*value, limit);
}

bool absent_or_text(const json* value) { return !value || value->is_string(); }

bool absent_or_bool(const json* value) { return !value || value->is_boolean(); }

bool absent_or_id(const json* value) { return !value || is_id(*value); }

bool absent_null_or_id(const json* value) { return !value || value->is_null() || is_id(*value); }

bool absent_or_one_of(const json* value, Words words) { return !value || is_one_of(*value, words); }

std::string word_list(Words words) {
  std::string list;
  for (auto word : words) {
    // An empty word is written as two quote marks, so the list is no longer empty after its first
    // word and the separator test holds even when that word is the empty one.
    if (!list.empty()) list += ", ";
    list += word.empty() ? std::string_view("\"\"") : word;
  }
  return list;
}

std::string one_of_message(std::string_view subject, std::string_view key, Words words) {
  return "a " + std::string(subject) + "'s " + std::string(key) + " is one of " + word_list(words);
}

std::optional<std::string> first_other_key(const json& object, Words allowed) {
  for (const auto& [key, value] : object.items()) {
    // The key is returned as a copy, so callers may keep it after the object is gone.
    if (std::ranges::find(allowed, std::string_view(key)) == allowed.end()) return key;
  }
  return std::nullopt;
}

Check check_text_field(const json& body, std::string_view key, std::size_t limit, bool required,
                       std::string_view subject) {
  const json* value = member(body, key);
  const std::string limit_text = std::to_string(limit);
  if (required) {
    // Absent, blank, overlong and non-text values share one message here, since it states the
    // whole rule.
    if (value && is_filled_text_within(*value, limit)) return {};
    return refuse(std::string(subject) + " is named, in 1 to " + limit_text + " characters");
  }
  // An optional field may be blank, but a null is refused: it is present and is not a string.
  if (absent_or_text_within(value, limit)) return {};
  return refuse(std::string(subject) + "'s " + std::string(key) + " is text of at most " +
                limit_text + " characters");
}

Check check_optional_bool(const json& body, std::string_view key) {
  if (absent_or_bool(member(body, key))) return {};
  return refuse(std::string(key) + " is true or false");
}

Check check_agent_settings(const json& body, std::string_view subject) {
  const json* reliance = member(body, "reliance");
  // Null is let through before the range test, which would refuse it. Of numbers, 0 and 5 pass,
  // while 6, -1 and 2.0 do not.
  if (reliance && !reliance->is_null() && !is_whole_in(*reliance, 0, 5)) {
    return refuse("a " + std::string(subject) + "'s reliance is a stop from 0 to 5, or null");
  }
  // The list is a named local because both the test and the message read it, and its words stay
  // alive as long as the local does. The empty word lets an empty string pass as a choice.
  const Words models{"haiku", "sonnet", "opus", "fable", ""};
  if (!absent_or_one_of(member(body, "model"), models)) {
    return refuse(one_of_message(subject, "model", models));
  }
  const Words efforts{"low", "medium", "high", ""};
  if (!absent_or_one_of(member(body, "effort"), efforts)) {
    return refuse(one_of_message(subject, "effort", efforts));
  }
  return {};
}

Check check_ticket_parent(const json& body, ParentUse use) {
  const json* parent = member(body, "parent");
  // An absent parent passes for both uses. A null passes only for Edit, where it clears the
  // parent; on Create it is refused.
  if (!parent || is_id(*parent)) return {};
  if (use == ParentUse::Edit) {
    if (parent->is_null()) return {};
    return refuse("a ticket's parent is a ticket id, or null to clear it");
  }
  return refuse("a new ticket's parent is a ticket id");
}

Check check_board_scope(const json& value) {
  if (!value.is_object()) return refuse("a board's scope is an object of programs and projects");
  if (auto key = first_other_key(value, {"programs", "projects"})) {
    return refuse("a board's scope has programs and projects, not " + *key);
  }
  // Each list has its own limit, so 200 programs and 200 projects pass together. Either may be
  // absent or empty.
  for (std::string_view key : {"programs", "projects"}) {
    const json* ids = member(value, key);
    if (ids && !is_list_of_ids(*ids, 200)) {
      return refuse("a board's " + std::string(key) + " are a list of at most 200 ids");
    }
  }
  return {};
}

bool check_tool_titles(const json& list) {
  return std::ranges::all_of(list, [](const json& title) { return is_text_within(title, 200); });
}

// Refusing a leading zero gives each id a single spelling: "42" passes, "042" and "0" do not. At
// most 12 digits also fit easily in 64 bits.
bool is_id_digits(std::string_view text) {
  return !text.empty() && text.size() <= 12 && text.front() != '0' &&
         std::ranges::all_of(text, is_ascii_digit);
}

// The first-character rule keeps out "." and "..", and a slash is not in the set, so a name that
// passes remains one ordinary path segment.
bool is_repo_name(std::string_view text) {
  return !text.empty() && text.size() <= 100 && text.front() != '.' && text.front() != '-' &&
         std::ranges::all_of(text, [](char c) {
           return is_ascii_digit(c) || is_ascii_capital(c) || (c >= 'a' && c <= 'z') || c == '.' ||
                  c == '_' || c == '-';
         });
}

bool is_ticket_ref(const json* value) {
  if (!value) return false;
  if (is_id(*value)) return true;
  const auto* text = text_of(*value);
  if (!text) return false;
  std::string_view ref = *text;
  // The text is cut at its first dash: "ZEX-518" gives the prefix "ZEX" and the digits "518". A
  // second dash lands in the digits part and fails there. An id sent as the text "518" has no dash
  // and is refused; ids must be JSON numbers.
  auto dash = ref.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view prefix = ref.substr(0, dash);
  // The length is tested before front(), which needs a non-empty prefix.
  return prefix.size() >= 2 && prefix.size() <= 10 && is_ascii_capital(prefix.front()) &&
         is_key_chars(prefix) && is_id_digits(ref.substr(dash + 1));
}

// Empty text passes, so a caller that needs at least one character must test the length itself, as
// is_ticket_ref does.
bool is_key_chars(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return is_ascii_capital(c) || is_ascii_digit(c); });
}

}  // namespace brindle
