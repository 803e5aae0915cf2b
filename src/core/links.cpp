#include "core/links.hpp"

#include "core/text_cleanup.hpp"

#include <algorithm>

namespace brindle {
namespace {

constexpr std::size_t kLongestLink = 2048;

// Schemes that run code, reach local files or start system tools.
constexpr std::string_view kRefusedSchemes[] = {
    "file", "javascript", "data", "vbscript", "about", "blob", "ms-msdt", "search-ms",
    // GIO opens these as files, through GVfs and then the default application of the file's
    // type: this computer's files and devices, other computers' shares, and root's files (admin).
    "resource", "trash", "recent", "computer", "network", "burn", "admin", "archive", "cdda", "afc",
    "gphoto2", "mtp", "localtest", "smb", "sftp", "ssh", "ftp", "ftps", "ftpis", "dav", "davs",
    "dav+sd", "davs+sd", "dns-sd", "afp", "nfs", "wsdd", "google-drive", "onedrive",
    // The help viewer reads local files; the software centre installs packages.
    "help", "ghelp", "man", "info", "apt", "appstream"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_valid_scheme(std::string_view scheme) {
  if (scheme.size() < 2 || !is_ascii_letter(scheme.front())) return false;
  return std::ranges::all_of(scheme, [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Below U+0021, or U+007F..U+009F (DEL and the C1 controls, two bytes in UTF-8: C2 80..C2 9F).
bool has_control_or_space(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    auto byte = static_cast<unsigned char>(url[i]);
    if (byte < 0x21 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

}  // namespace

bool is_openable_link(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || url.size() > kLongestLink || colon + 1 == url.size())
    return false;
  std::string_view scheme = url.substr(0, colon);
  if (!is_valid_scheme(scheme)) return false;
  if (std::ranges::find(kRefusedSchemes, lower_ascii(scheme)) != std::ranges::end(kRefusedSchemes))
    return false;
  return !has_control_or_space(url);
}

std::expected<void, std::string> open_link(const std::string& url, const LinkOpener& opener) {
  if (!is_openable_link(url)) return std::unexpected(std::string(kLinkRefused));
  if (auto opened = opener(url); !opened)
    return std::unexpected("cannot open the link: " + opened.error());
  return {};
}

}  // namespace brindle
