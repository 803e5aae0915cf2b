#include "core/reply_envelope.hpp"

#include <string_view>

namespace brindle {
namespace {

std::string dumped(const Answer& value) {
  return value.dump(-1, ' ', false, Answer::error_handler_t::replace);
}

// Wraps the value's text where it lies: a service's answer of megabytes is moved on, not copied,
// when its string has the few bytes of room the wrapping takes.
std::string member_object(std::string_view name, std::string value) {
  const std::string head = "{\"" + std::string(name) + "\":";
  value.reserve(head.size() + value.size() + 1);
  value.insert(0, head);
  value.push_back('}');
  return value;
}

}  // namespace

std::string envelope_text(CommandResult result) {
  if (!result) return member_object("err", dumped(result.error()));
  if (auto* text = std::get_if<JsonText>(&*result))
    return member_object("ok", std::move(*text).text());
  return member_object("ok", dumped(std::get<Answer>(*result)));
}

}  // namespace brindle
