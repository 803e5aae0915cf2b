/*
 * Turns one line from TKH into a typed frame, and builds the hello and request texts that go the
 * other way. parse_frame reads the "t" of the JSON object and hands the object to the matching
 * builder, which yields one alternative of HookFrame. Two visitors then work on that variant:
 * HideSecret rewrites its texts in place, and Describe renders it for a message. Describe prints
 * whatever the frame holds and shortens long values, so the secret has to be hidden first: a
 * secret cut in half would no longer be found.
 */
#include "tkh/hook_frame.hpp"

#include "core/bounded_json.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

// A value shown inside a message stays short, whatever TKH sent.
constexpr std::size_t kShownValueChars = 200;

// Null means the key is absent; a key that is present with a JSON null gives a pointer to that
// null. The pointer leads into `object`, so it lasts no longer than the object does.
const ordered_json* member(const ordered_json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const ordered_json& object, const char* key) {
  const ordered_json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// No field is required: one that is missing or of the wrong kind keeps its default. A protocol of
// -1 or "3" leaves 0, and a features list of ["a", 7] yields just "a".
HelloFrame hello_of(const ordered_json& object) {
  HelloFrame hello;
  if (const std::string* client = text_member(object, "client")) hello.client = *client;
  if (const ordered_json* protocol = member(object, "protocol");
      protocol && protocol->is_number_unsigned())
    hello.protocol = static_cast<std::uint32_t>(protocol->get<std::uint64_t>());
  if (const ordered_json* features = member(object, "features"); features && features->is_array()) {
    for (const auto& feature : *features) {
      if (feature.is_string()) hello.features.push_back(feature.get<std::string>());
    }
  }
  return hello;
}

// The name comes from "method", or from "event" when "method" is missing or not text. "params" is
// read when "payload" is absent; a payload that is present but null wins over it.
std::expected<HookFrame, std::string> event_of(const ordered_json& object) {
  const std::string* method = text_member(object, "method");
  if (!method) method = text_member(object, "event");
  if (!method) return std::unexpected(std::string("an event without a method"));
  const ordered_json* payload = member(object, "payload");
  if (!payload) payload = member(object, "params");
  return EventFrame{*method, payload ? *payload : ordered_json(nullptr)};
}

// A textual "error" beats a "result". An error of another kind is passed over, so
// {"id":5,"error":null,"result":1} is Ok(1). With neither, the answer is Ok(null), the value the
// frame starts with.
std::expected<HookFrame, std::string> respond_of(const ordered_json& object) {
  const ordered_json* id = member(object, "id");
  if (!id || !id->is_number_unsigned())
    return std::unexpected(std::string("a response without an id"));
  RespondFrame respond{id->get<std::uint64_t>(), ordered_json(nullptr)};
  if (const std::string* error = text_member(object, "error")) {
    respond.result = std::unexpected(*error);
  } else if (const ordered_json* result = member(object, "result")) {
    respond.result = *result;
  }
  return respond;
}

std::string shown(const ordered_json& value) {
  // The replace handler puts a substitute character where the text is not valid UTF-8; the default
  // handler would throw. The limit applies to the dumped text, quotes and escapes included, so a
  // long string loses its closing quote to the ellipsis.
  std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  if (char_count(text) <= kShownValueChars) return text;
  return cut_to_chars(text, kShownValueChars) + "…";
}

std::string quoted_text(std::string_view text) { return shown(ordered_json(text)); }

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string list = "[";
  // The list starts as "[", so a size above 1 means that an item already stands in it and a comma
  // is due.
  for (const auto& text : texts) list += (list.size() > 1 ? ", " : "") + quoted_text(text);
  return list + "]";
}

struct Describe {
  std::string operator()(const HelloFrame& f) const {
    return "Hello {client: " + quoted_text(f.client) + ", protocol: " + std::to_string(f.protocol) +
           ", features: " + quoted_list(f.features) + "}";
  }
  std::string operator()(const RespondFrame& f) const {
    std::string result =
        f.result ? "Ok(" + shown(*f.result) + ")" : "Err(" + quoted_text(f.result.error()) + ")";
    return "Respond {id: " + std::to_string(f.id) + ", result: " + result + "}";
  }
  std::string operator()(const EventFrame& f) const {
    return "Event {method: " + quoted_text(f.method) + ", payload: " + shown(f.payload) + "}";
  }
  std::string operator()(const ErrorFrame& f) const {
    return "Error {error: " + quoted_text(f.error) + "}";
  }
  std::string operator()(const OtherFrame& f) const {
    return "Other {t: " + quoted_text(f.t) + "}";
  }
};

// The search goes on behind the placeholder just written, so inserted text is not searched again
// and the loop ends. `secret` must not be empty, because an empty string is found at every
// position; hide_secret keeps that out.
void hide_in(std::string& text, std::string_view secret) {
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kHiddenSecret.size()))
    text.replace(at, secret.size(), kHiddenSecret);
}

void hide_in(ordered_json& value, std::string_view secret) {
  if (value.is_string()) {
    hide_in(value.get_ref<std::string&>(), secret);
  } else if (value.is_array()) {
    for (auto& element : value) hide_in(element, secret);
  } else if (value.is_object()) {
    // A key cannot be changed in place, so the object is rebuilt with its members in their order.
    // If two keys become equal once the secret is replaced, they share one entry, which holds the
    // later value.
    auto hidden = ordered_json::object();
    for (auto& [key, member] : value.items()) {
      std::string name = key;
      hide_in(name, secret);
      hide_in(member, secret);
      hidden[name] = std::move(member);
    }
    value = std::move(hidden);
  }
}

struct HideSecret {
  std::string_view secret;
  void operator()(HelloFrame& f) const {
    hide_in(f.client, secret);
    for (auto& feature : f.features) hide_in(feature, secret);
  }
  void operator()(RespondFrame& f) const {
    if (f.result) {
      hide_in(*f.result, secret);
    } else {
      hide_in(f.result.error(), secret);
    }
  }
  void operator()(EventFrame& f) const {
    hide_in(f.method, secret);
    hide_in(f.payload, secret);
  }
  void operator()(ErrorFrame& f) const { hide_in(f.error, secret); }
  void operator()(OtherFrame& f) const { hide_in(f.t, secret); }
};

// Without indentation, and with line breaks inside strings escaped by JSON, the result is a single
// line. hello_line relies on this: the newline it appends is the one that ends the line.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<HookFrame, std::string> parse_frame(std::string_view line) {
  auto value = parse_bounded_json<ordered_json>(trim(line));
  if (!value) return std::unexpected("not JSON: " + value.error());
  // Valid JSON that is not an object, such as [1], gets the same error as an object whose "t" is
  // missing or not text.
  const std::string* type = value->is_object() ? text_member(*value, "t") : nullptr;
  if (!type) return std::unexpected(std::string("a frame needs a type"));
  if (*type == "hello") return hello_of(*value);
  if (*type == "event") return event_of(*value);
  if (*type == "error") {
    const std::string* error = text_member(*value, "error");
    return ErrorFrame{error ? *error : "unknown"};
  }
  if (*type == "respond") return respond_of(*value);
  return OtherFrame{*type};
}

void hide_secret(HookFrame& frame, std::string_view secret) {
  if (!secret.empty()) std::visit(HideSecret{secret}, frame);
}

std::string describe_frame(const HookFrame& frame) { return std::visit(Describe{}, frame); }

std::string hello_line(std::string_view secret) {
  // nlohmann::json keeps object keys sorted by their bytes.
  nlohmann::json hello = {
      {"t", "hello"}, {"secret", secret}, {"app", {{"name", kAppName}, {"exeHash", kAppExeHash}}}};
  return compact(hello) + "\n";
}

std::string request_frame(std::uint64_t id, std::string_view method, const nlohmann::json& params) {
  nlohmann::json request = {{"t", "request"}, {"id", id}, {"method", method}, {"params", params}};
  return compact(request);
}

}  // namespace brindle
