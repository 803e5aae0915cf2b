/*
 * Works out a folder's remote by reading git's files directly. read_git_remote checks the folder,
 * lets find_git_dir locate the git directory, reads the config there, picks a url with
 * remote_url_of_config and adds its normalize_remote form. A folder that is no checkout, or a
 * checkout without a remote, is a normal result; errors are kept for a missing folder and a config
 * that exists but cannot be used.
 */
#include "tkh/git_remote.hpp"

#include <algorithm>

#include "core/is_folder.hpp"
#include "core/read_whole_file.hpp"
#include "core/system_error_text.hpp"
#include "core/text_cleanup.hpp"

namespace fs = std::filesystem;

namespace brindle {
namespace {

constexpr std::string_view kGitdir = "gitdir:";

// A drive letter, whatever the locale counts as a letter.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Strips every quote at either end, paired or not, and leaves quotes inside the text alone.
std::string without_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return std::string(text);
}

// Each line of a text, a carriage return before its line feed dropped.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The visitor returns true to go on and false to stop early.
    if (!visit(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The text of a file, none when it cannot be read, is no regular file or is not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_outside_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return *std::move(bytes);
}

// A relative path is joined to the base as it stands, so ".." parts remain in the result.
fs::path resolve(std::string_view named, const fs::path& base) {
  fs::path path(named);
  return path.is_absolute() ? path : base / path;
}

// Only the first matching line counts: "gitdir: ../main/.git" gives "../main/.git".
std::optional<std::string> gitdir_line(std::string_view text) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    std::string trimmed = trim(line);
    if (trimmed.size() < kGitdir.size() || !trimmed.starts_with(kGitdir)) return true;
    found = trim(std::string_view(trimmed).substr(kGitdir.size()));
    return false;
  });
  return found;
}

// The name of a remote section's header, none for any other header.
std::optional<std::string> remote_section_name(std::string_view line) {
  while (line.starts_with('[')) line.remove_prefix(1);
  // For [remote "origin"] the header becomes remote "origin", and what follows the first six
  // letters, once trimmed and unquoted, is origin. Without a closing bracket the whole line is
  // used.
  std::string header = trim(line.substr(0, line.find(']')));
  std::string_view rest = std::string_view(header);
  if (!rest.starts_with("remote")) return std::nullopt;
  rest.remove_prefix(6);
  // A quote or white space must follow the word, so a header such as [remotes] is not mistaken for
  // a remote.
  if (rest.empty() || !(rest.starts_with('"') || begins_with_white_space(rest)))
    return std::nullopt;
  std::string name = trim(without_quotes(trim(rest)));
  if (name.empty()) return std::nullopt;
  return name;
}

// The value of a url line, none for any other line or an empty value.
std::optional<std::string> url_value(std::string_view line) {
  auto equals = line.find('=');
  // The key must be exactly url, which leaves out pushurl.
  if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "url")
    return std::nullopt;
  // The split is at the first equals sign, so a url may contain more of them.
  std::string value = without_quotes(trim(line.substr(equals + 1)));
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

nlohmann::ordered_json git_remote_to_json(const GitRemote& remote) {
  // A missing text is written as null, so the keys are present in each result.
  auto or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  return {{"is_git", remote.is_git},
          {"url", or_null(remote.url)},
          {"normalized", or_null(remote.normalized)}};
}

std::optional<fs::path> find_git_dir(const fs::path& folder) {
  fs::path dot_git = folder / ".git";
  if (is_folder(dot_git)) return dot_git;
  auto text = read_text(dot_git);
  if (!text) return std::nullopt;
  auto named = gitdir_line(*text);
  if (!named) return std::nullopt;
  // A relative gitdir is taken from the folder that holds the .git file, not from the process's
  // working directory.
  fs::path gitdir = resolve(*named, folder);
  // A linked worktree keeps its config in the shared directory.
  if (auto common = read_text(gitdir / "commondir")) {
    std::string shared = trim(*common);
    // A relative commondir starts from the gitdir: "../.." in /r/.git/worktrees/a leads to
    // /r/.git.
    if (!shared.empty()) return resolve(shared, gitdir);
  }
  return gitdir;
}

std::optional<std::string> remote_url_of_config(std::string_view config) {
  std::optional<std::string> section;
  std::optional<std::string> origin_url;
  std::optional<std::string> first_url;
  for_each_line(config, [&](std::string_view raw) {
    std::string line = trim(raw);
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) return true;
    if (line.starts_with('[')) {
      // Any header replaces the current section, so url lines under a section that is no remote
      // are passed over.
      section = remote_section_name(line);
      return true;
    }
    if (!section) return true;
    auto url = url_value(line);
    if (!url) return true;
    if (!first_url) first_url = url;
    if (*section == "origin" && !origin_url) origin_url = url;
    // Reading stops at origin's first url. Until then first_url holds the fallback, so an upstream
    // listed before origin wins only when origin has no url.
    return !origin_url;
  });
  return origin_url ? origin_url : first_url;
}

std::string normalize_remote(std::string_view url) {
  std::string text = trim(url);
  if (auto scheme = text.find("://"); scheme != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(scheme + 3);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    std::string_view host = authority.substr(0, authority.find(':'));
    text = std::string(host) + "/" + std::string(path);
  } else if (auto colon = text.find(':'); colon != std::string::npos) {
    std::string_view before = std::string_view(text).substr(0, colon);
    // A colon without a scheme usually ends a host, as in git@host:Team/App. A single letter
    // before it is a drive, and a slash before it means a local path; both keep their colon.
    bool drive = before.size() == 1 && is_ascii_letter(before[0]);
    bool local = before.find_first_of("/\\") != std::string_view::npos;
    if (!drive && !local) {
      if (auto at = before.rfind('@'); at != std::string_view::npos) before.remove_prefix(at + 1);
      std::string_view path = std::string_view(text).substr(colon + 1);
      while (path.starts_with('/')) path.remove_prefix(1);
      text = std::string(before) + "/" + std::string(path);
    }
  }
  // Runs for each form, so C:\Work\App becomes c:/work/app.
  std::ranges::replace(text, '\\', '/');
  text = lower_ascii(text);
  while (text.ends_with('/')) text.pop_back();
  // Trailing slashes are already gone, so "app.git/" loses its suffix too.
  if (text.ends_with(".git")) text.resize(text.size() - 4);
  return text;
}

std::expected<std::string, std::string> existing_folder(std::string_view path) {
  std::string folder = trim(path);
  if (!is_folder(folder)) return std::unexpected(folder + " is not a folder");
  return folder;
}

std::expected<GitRemote, std::string> read_git_remote(std::string_view path) {
  auto folder = existing_folder(path);
  if (!folder) return std::unexpected(folder.error());
  auto git_dir = find_git_dir(*folder);
  // No git directory is a success with is_git false, not an error.
  if (!git_dir) return GitRemote{};
  fs::path config = *git_dir / "config";
  // Read here without read_text, because the error code is needed to tell an absent config from an
  // unreadable one.
  auto text = read_outside_file(config);
  // A gitdir naming a file or nothing at all leaves a checkout without a config.
  bool no_config = !text && (text.error() == std::errc::no_such_file_or_directory ||
                             text.error() == std::errc::not_a_directory);
  if (!text && !no_config)
    return std::unexpected("cannot read " + config.string() + ": " +
                           system_error_text(text.error()));
  if (text && !is_valid_utf8(*text))
    return std::unexpected("cannot read " + config.string() +
                           ": stream did not contain valid UTF-8");
  auto url = text ? remote_url_of_config(*text) : std::nullopt;
  // A checkout with no config or no usable url still counts as git.
  if (!url) return GitRemote{.is_git = true};
  // url stays as the config gives it; only normalized is meant for comparing.
  return GitRemote{.is_git = true, .url = url, .normalized = normalize_remote(*url)};
}

}  // namespace brindle
