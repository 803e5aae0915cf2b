// Runs the service writes the page builds through the checks the native commands apply before
// anything leaves the computer, so that page tests can hold the page's bodies to them.
//
// Reads one call a line, as the page's bridge sends it: {"cmd": ..., "args": {...}} for
// api_write, work_queue, work_save (its writes) and desk_set_folders. Writes one line for each:
// "ok", or the refusal.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "brindle/api_allow_list.hpp"
#include "brindle/api_commands.hpp"
#include "brindle/desk_validators.hpp"
#include "core/method.hpp"
#include "work/outbox.hpp"
#include "work/work_records.hpp"

namespace {

using nlohmann::json;
using Verdict = std::expected<void, std::string>;

Verdict check_api_write(const json& args) {
  auto method = brindle::read_method(args.value("method", json()));
  if (!method) return std::unexpected(method.error());
  if (auto allowed = brindle::check_write_method(*method); !allowed) return allowed;
  const json path = args.value("path", json());
  if (!path.is_string()) return std::unexpected("the path is not a text");
  const json body = args.value("body", json());
  auto allowed = brindle::check_api_call(*method, path.get<std::string>(), {}, &body);
  if (!allowed) return std::unexpected(allowed.error().message);
  return {};
}

Verdict check_work_queue(const json& args) {
  auto request = brindle::write_request_from_json(args.value("write", json()));
  if (!request) return std::unexpected(request.error());
  return brindle::check_write_request(*request);
}

Verdict check_work_save(const json& args) {
  auto writes =
      brindle::read_list(args.value("writes", json::array()), brindle::write_request_from_json);
  if (!writes) return std::unexpected(writes.error());
  for (const auto& request : *writes) {
    if (auto checked = brindle::check_write_request(request); !checked) return checked;
  }
  return {};
}

Verdict check_call(const json& call) {
  if (!call.is_object() || !call.value("args", json()).is_object())
    return std::unexpected("expected {cmd, args}");
  const json& args = call["args"];
  const std::string cmd = call.value("cmd", "");
  if (cmd == "api_write") return check_api_write(args);
  if (cmd == "work_queue") return check_work_queue(args);
  if (cmd == "work_save") return check_work_save(args);
  if (cmd == "desk_set_folders") return brindle::check_desk_folders(args.value("folders", json()));
  return std::unexpected("not a service write: " + cmd);
}

}  // namespace

int main() {
  for (std::string line; std::getline(std::cin, line);) {
    json call = json::parse(line, nullptr, false);
    Verdict verdict = call.is_discarded() ? std::unexpected("unreadable JSON") : check_call(call);
    std::cout << (verdict ? std::string("ok") : verdict.error()) << '\n';
  }
  return 0;
}
