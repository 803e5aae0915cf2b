#pragma once
// Finish the work's runs, kept per organisation in finish.json. The page's local storage reaches
// the disk only a moment after a change, so a run saved there could be lost to a crash right after
// a go-ahead; here the file is written before the command answers.
//   finish_runs_get {org}: the organisation's list of runs as last kept ([] when none);
//   finish_runs_set {org, runs}: keeps `runs` (a list, which the page checks when it reads it
//     back) in place of the organisation's earlier list; an empty list removes the entry. A file
//     that does not read as runs is kept aside before it is replaced.
// A file that cannot be read fails both with "cannot read <path>: <reason>" and stays as it is.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_registry.hpp"

namespace brindle {

// Organisation slug to its list of runs.
using FinishRuns = std::map<std::string, nlohmann::ordered_json>;

// The file's text: an object whose members are lists, other members reading as none; nothing
// when the text is no JSON object.
std::optional<FinishRuns> finish_runs_from_text(std::string_view text);
// Pretty JSON with two-space indentation.
std::string finish_runs_text(const FinishRuns& runs);

// Some twenty runs an organisation; a finish.json far larger is none of ours.
inline constexpr std::size_t kFinishRunsFileLimit = std::size_t{16} * 1024 * 1024;

// finish.json in the data folder.
std::filesystem::path finish_runs_path(const std::filesystem::path& data_folder);

CommandResult finish_runs_get(const CommandContext& call);
CommandResult finish_runs_set(const CommandContext& call);

}  // namespace brindle
