#include "brindle/finish_runs.hpp"

#include <expected>

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/bounded_json.hpp"
#include "core/kept_aside.hpp"
#include "core/org_slug.hpp"
#include "core/read_whole_file.hpp"
#include "core/system_error_text.hpp"
#include "core/try.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

JsonRead<std::string> read_org(const json& value) {
  if (!value.is_string() || !is_valid_org_slug(value.get<std::string>()))
    return std::unexpected(invalid_value(value, "an organisation slug"));
  return value.get<std::string>();
}

JsonRead<ordered_json> read_runs(const json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  return ordered_json::parse(value.dump());
}

// The file's runs, none when it is missing; nothing when it is there but does not read as runs.
// A failure to read it (too many open files, a denied or failing disk) is its reason, so that
// nothing takes a good file for a bad one.
std::expected<std::optional<FinishRuns>, std::string> read_file(const fs::path& path) {
  auto bytes = read_outside_file(path, kFinishRunsFileLimit);
  if (bytes) return finish_runs_from_text(*bytes);
  if (bytes.error() == std::errc::no_such_file_or_directory) return FinishRuns{};
  if (refuses_what_is_there(bytes.error())) return std::nullopt;
  return std::unexpected(cannot_read(path, bytes.error()));
}

}  // namespace

std::optional<FinishRuns> finish_runs_from_text(std::string_view text) {
  auto value = parse_bounded_json<ordered_json>(text);
  if (!value || !value->is_object()) return std::nullopt;
  FinishRuns runs;
  for (auto& [org, list] : value->items()) {
    if (list.is_array()) runs[org] = std::move(list);
  }
  return runs;
}

std::string finish_runs_text(const FinishRuns& runs) {
  ordered_json file = ordered_json::object();
  for (const auto& [org, list] : runs) file[org] = list;
  return file.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

fs::path finish_runs_path(const fs::path& data_folder) { return data_folder / "finish.json"; }

CommandResult finish_runs_get(const CommandContext& call) {
  BRINDLE_TRY(org, call.args().required("org", read_org));
  BRINDLE_TRY(state, call.managed<AppState>());
  BRINDLE_TRY(stored, read_file(finish_runs_path((*state)->data_folder())));
  FinishRuns runs = stored->value_or(FinishRuns{});
  auto found = runs.find(*org);
  return found == runs.end() ? Answer::array() : found->second;
}

// Inline on the main thread, so the page's saves are written one after another in their order.
CommandResult finish_runs_set(const CommandContext& call) {
  BRINDLE_TRY(org, call.args().required("org", read_org));
  BRINDLE_TRY(list, call.args().required("runs", read_runs));
  BRINDLE_TRY(state, call.managed<AppState>());
  const fs::path& folder = (*state)->data_folder();
  fs::path path = finish_runs_path(folder);
  BRINDLE_TRY(stored, read_file(path));
  FinishRuns runs = stored->value_or(FinishRuns{});
  if (list->empty()) {
    runs.erase(*org);
  } else {
    runs[*org] = *std::move(list);
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return std::unexpected(
        Answer("cannot create " + folder.string() + ": " + system_error_text(error)));
  // What would not read goes aside rather than under, as work.json and settings.json do.
  if (!*stored) {
    if (auto kept = keep_aside(path); !kept) return std::unexpected(Answer(kept.error()));
  }
  if (auto written = write_file_atomically(path, finish_runs_text(runs)))
    return std::unexpected(
        Answer("cannot write " + path.string() + ": " + system_error_text(written)));
  return Answer(nullptr);
}

}  // namespace brindle
