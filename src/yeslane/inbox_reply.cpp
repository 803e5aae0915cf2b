#include "yeslane/inbox_reply.hpp"

#include <optional>
#include <vector>

#include "yeslane/yeslane_client.hpp"

namespace brindle {
namespace {

using nlohmann::json;

// A request lies two levels down: in the reply's object, in its list.
constexpr int kRequestNestingLimit = kAnswerNestingLimit - 2;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  return text;
}

// One past the closing quote of the string that opens at `at`; none when it never closes.
std::optional<std::size_t> string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

// The parts of the array or object that opens `text`, split at its own commas and trimmed, and
// the size of its text. Found by quotes, escapes and brackets alone, so that a part need not be
// JSON for the others to be found; none when the brackets never close.
struct Parts {
  std::vector<std::string_view> parts;
  std::size_t size = 0;
};

std::optional<Parts> split_container(std::string_view text) {
  Parts found;
  int depth = 0;
  std::size_t start = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      auto end = string_end(text, i);
      if (!end) return std::nullopt;
      i = *end - 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ',' && depth == 1) {
      found.parts.push_back(trimmed(text.substr(start, i - start)));
      start = i + 1;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      found.parts.push_back(trimmed(text.substr(start, i - start)));
      if (found.parts.size() == 1 && found.parts[0].empty()) found.parts.clear();
      found.size = i + 1;
      return found;
    }
  }
  return std::nullopt;
}

// The text of the value of the last member `name` of the object that `text` holds, as the
// reader keeps the last of two; none when there is none or the object cannot be split.
std::optional<std::string_view> member_text(std::string_view text, std::string_view name) {
  text = trimmed(text);
  auto object = text.starts_with('{') ? split_container(text) : std::nullopt;
  if (!object) return std::nullopt;
  std::optional<std::string_view> found;
  for (std::string_view part : object->parts) {
    auto name_end = part.starts_with('"') ? string_end(part, 0) : std::nullopt;
    if (!name_end) continue;
    auto rest = trimmed(part.substr(*name_end));
    auto read_name = read_answer_json(part.substr(0, *name_end));
    bool named = read_name && read_name->is_string() && read_name->get_ref<std::string&>() == name;
    if (named && rest.starts_with(':')) found = trimmed(rest.substr(1));
  }
  return found;
}

// The id of a request that cannot be read, when one reads as a text on its own.
json id_in(std::string_view request) {
  if (request.starts_with(kByteOrderMark)) request.remove_prefix(kByteOrderMark.size());
  auto text = member_text(request, "id");
  if (!text) return json();
  auto id = read_answer_json(*text);
  return id && id->is_string() ? *id : json();
}

// The reply with the inside of its list of requests blanked, every line kept where it was, so
// that the reader's positions still point into the reply.
std::string without_requests(std::string_view reply, std::string_view list) {
  std::string blanked(reply);
  auto begin = static_cast<std::size_t>(list.data() - reply.data()) + 1;
  for (std::size_t i = begin; i < begin + list.size() - 2; ++i) {
    if (blanked[i] != '\n') blanked[i] = ' ';
  }
  return blanked;
}

// A request of the list read on its own. The reader would skip a byte-order mark before it, which
// the reply cannot hold there.
std::expected<json, std::string> read_request(std::string_view request) {
  if (request.starts_with(kByteOrderMark))
    return std::unexpected("it is not JSON (it opens with a byte-order mark)");
  return read_answer_json(request, kRequestNestingLimit);
}

std::string unreadable_answer(const std::string& reason) {
  return "Yeslane's answer cannot be read: " + reason;
}

}  // namespace

std::expected<json, std::string> read_inbox_reply(std::string_view text) {
  // The reader skips a byte-order mark at the very start.
  std::string_view body =
      text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
  auto list = member_text(body, "requests");
  auto requests = list && list->starts_with('[') ? split_container(*list) : std::nullopt;
  if (!requests) {
    auto whole = read_answer_json(text);
    if (!whole) return std::unexpected(unreadable_answer(whole.error()));
    return std::unexpected("Yeslane's answer lists no requests");
  }
  auto reply = read_answer_json(without_requests(text, list->substr(0, requests->size)));
  if (!reply) return std::unexpected(unreadable_answer(reply.error()));
  json readable = json::array();
  json unreadable = json::array();
  for (std::string_view part : requests->parts) {
    auto request = read_request(part);
    if (request) {
      readable.push_back(*std::move(request));
    } else {
      unreadable.push_back({{"id", id_in(part)}, {"reason", request.error()}});
    }
  }
  (*reply)["requests"] = std::move(readable);
  (*reply)["unreadable"] = std::move(unreadable);
  return reply;
}

}  // namespace brindle
