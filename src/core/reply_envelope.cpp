#include "core/reply_envelope.hpp"

#include <string_view>

namespace brindle {
namespace {

std::string dumped(const Answer& value) {
  return value.dump(-1, ' ', false, Answer::error_handler_t::replace);
}

std::string member_object(std::string_view name, std::string_view value) {
  std::string text;
  text.reserve(name.size() + value.size() + 5);
  text.append("{\"").append(name).append("\":").append(value).push_back('}');
  return text;
}

}  // namespace

std::string envelope_text(CommandResult result) {
  if (!result) return member_object("err", dumped(result.error()));
  if (const auto* text = std::get_if<JsonText>(&*result)) return member_object("ok", text->text());
  return member_object("ok", dumped(std::get<Answer>(*result)));
}

}  // namespace brindle
