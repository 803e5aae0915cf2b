#pragma once
// The vocabulary the write body validators are made of: how a JSON value is read (ids, whole
// numbers, texts measured in characters) and the rules several validators share.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

using json = nlohmann::json;

// Nothing when the value passes, else the refusal message shown to the person.
using Check = std::expected<void, std::string>;

inline std::unexpected<std::string> refuse(std::string message) {
  return std::unexpected(std::move(message));
}

using Words = std::initializer_list<std::string_view>;

// The member `key` of an object, or nullptr when it is absent (or `body` is no object).
const json* member(const json& body, std::string_view key);

// An integer written without fraction or exponent that is not negative; floats such as 1.0
// are not whole numbers.
std::optional<std::uint64_t> whole_number(const json& value);
bool is_whole_in(const json& value, std::uint64_t min, std::uint64_t max);
// A whole number of at least 1.
bool is_id(const json& value);
bool is_list_of_ids(const json& value, std::size_t max_length = SIZE_MAX);
// A JSON string of at most `limit` characters.
bool is_text_within(const json& value, std::size_t limit);
// A JSON string that is not blank and has at most `limit` characters.
bool is_filled_text_within(const json& value, std::size_t limit);
// A JSON string equal to one of the words.
bool is_one_of(const json& value, Words words);

// The optional forms: an absent member passes.
bool absent_or_text_within(const json* value, std::size_t limit);
bool absent_or_text(const json* value);
bool absent_or_bool(const json* value);
bool absent_or_id(const json* value);
bool absent_null_or_id(const json* value);
bool absent_or_one_of(const json* value, Words words);

// The words joined with ", ", an empty word shown as "".
std::string word_list(Words words);
// "a {subject}'s {key} is one of {words}".
std::string one_of_message(std::string_view subject, std::string_view key, Words words);

// The first key of an object, in byte order, that is not among `allowed`; none when all are.
std::optional<std::string> first_other_key(const json& object, Words allowed);

Check check_text_field(const json& body, std::string_view key, std::size_t limit, bool required,
                       std::string_view subject);
Check check_optional_bool(const json& body, std::string_view key);
// reliance, model and effort of an agent run.
Check check_agent_settings(const json& body, std::string_view subject);

enum class ParentUse { Edit, Create };
Check check_ticket_parent(const json& body, ParentUse use);

Check check_board_scope(const json& value);
bool check_tool_titles(const json& list);

bool is_id_digits(std::string_view text);
bool is_repo_name(std::string_view text);
// A ticket's id, or its key such as ZEX-518.
bool is_ticket_ref(const json* value);
bool is_key_chars(std::string_view text);

}  // namespace brindle
