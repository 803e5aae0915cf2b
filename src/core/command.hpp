#pragma once
// What the shell hands the application for every page command that is not a shell command.

#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace brindle {

using json = nlohmann::json;
// What goes back to the page keeps its members in the order they were made or received.
using Answer = nlohmann::ordered_json;

// A JSON text checked on its way in, handed to the page as it came rather than read and written
// out again.
class JsonText {
 public:
  explicit JsonText(std::string text) : text_(std::move(text)) {}
  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }

 private:
  std::string text_;
};

using CommandValue = std::variant<Answer, JsonText>;

// A command answers with a JSON value (or a checked JSON text) or fails with an error value: a
// plain text, or an ApiError / HookError object, which the page tells apart by shape.
using CommandResult = std::expected<CommandValue, Answer>;

// Called exactly once, from any thread; the shell carries the answer to the page.
using Reply = std::function<void(CommandResult)>;

struct Invocation {
  std::string command;
  json args;  // always an object
  Reply reply;
};

using CommandHandler = std::function<void(Invocation)>;

inline std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace brindle
