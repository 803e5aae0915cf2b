#pragma once
// Which of the shell's own "plugin:" commands the page may call.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

struct Grant {
  bool local_only = true;                     // pages served from the app's own assets only
  std::vector<std::string> window_patterns;   // glob patterns of window labels
  std::vector<std::string> webview_patterns;  // none: every web view of a matching window
};

// Full command name ("plugin:window|start_dragging") to the grants that allow it.
using Capability = std::map<std::string, std::vector<Grant>, std::less<>>;

// The capability of the window "main": 117 commands, local pages only.
Capability resolved_capability();

// Checks one "plugin:" command; the error is the text the page receives.
std::expected<void, std::string> check_shell_command(const Capability& capability,
                                                     std::string_view name,
                                                     std::string_view window_label,
                                                     bool local_page);

}  // namespace brindle
