#pragma once
// Whether a folder is a git checkout and which remote it points at, read from git's own files
// without running git: the .git folder or file (gitdir, a linked worktree's commondir) and the
// remote sections of its config.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

struct GitRemote {
  bool is_git = false;
  std::optional<std::string> url;
  std::optional<std::string> normalized;  // present exactly when url is
  bool operator==(const GitRemote&) const = default;
};

// {is_git, url, normalized}, in that order.
nlohmann::ordered_json git_remote_to_json(const GitRemote& remote);

// The folder's git directory: its .git folder, or where its .git file's gitdir line points (the
// shared directory when that holds a commondir); none when the folder is no checkout.
std::optional<std::filesystem::path> find_git_dir(const std::filesystem::path& folder);

// The first url of the remote named origin, else the first url of any remote, from a config's
// text; none when no remote section has a non-empty url.
std::optional<std::string> remote_url_of_config(std::string_view config);

// The form in which remotes are compared: host/path, lower-case, without trailing slashes and
// one ".git".
std::string normalize_remote(std::string_view url);

// The path trimmed of white space when it names an existing folder (links followed); else
// "{path} is not a folder", quoting the trimmed path.
std::expected<std::string, std::string> existing_folder(std::string_view path);

// The folder's remote; fails with "{path} is not a folder" or "cannot read {file}: {cause}".
std::expected<GitRemote, std::string> read_git_remote(std::string_view path);

}  // namespace brindle
