/*
 * Expands a fixed table of modules and their commands into a map from full command name to grants,
 * then answers whether a given window and page may run a command. resolved_capability builds a new
 * map on each call, while check_shell_command only reads the one it is handed, so a single map can
 * serve many checks. A name absent from the map is refused.
 */
#include "core/capability.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace brindle {
namespace {

// One row of the table, expanded into a map entry for each of its commands. The module stands here
// without the "plugin:" prefix, which is added during the expansion.
struct ModuleGrant {
  std::string_view module;
  // Becomes the length of each command's grant list. One matching grant is enough for the check,
  // so 2 allows no more than 1, but 0 would leave an empty list and refuse the commands.
  int times;  // how many permissions of the capability grant these commands
  std::vector<std::string_view> commands;
};

// The shell's default sets and the extra permissions granted to "main", resolved.
const std::vector<ModuleGrant> kGranted = {
    {"app",
     1,
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"dialog", 1, {"open"}},
    {"event", 2, {"emit", "emit_to", "listen", "unlisten"}},
    {"image", 1, {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     1,
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     1,
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "remove_listener",
      "request_permission", "show"}},
    {"path",
     1,
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", 1, {"close"}},
    {"tray",
     1,
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     1,
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     1,
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize"}},
};

// is_maximized is in the window module's default set and granted once more on its own.
constexpr std::string_view kGrantedTwice = "plugin:window|is_maximized";

bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
  // fnmatch needs a terminating NUL, which a string_view does not promise, hence the copy.
  // Patterns are shell wildcards matched against the whole label: "main" fits that label alone,
  // while "main*" would fit "main-2" too. An empty list matches nothing.
  std::string text(label);
  return std::ranges::any_of(
      patterns, [&](const std::string& p) { return ::fnmatch(p.c_str(), text.c_str(), 0) == 0; });
}

}  // namespace

Capability resolved_capability() {
  const Grant main_window{.local_only = true, .window_patterns = {"main"}, .webview_patterns = {}};
  Capability capability;
  for (const auto& granted : kGranted) {
    for (auto command : granted.commands) {
      // Module "event" with command "emit" gives "plugin:event|emit", which then holds two equal
      // grants. Callers must pass names in this exact form.
      std::string name = "plugin:" + std::string(granted.module) + "|" + std::string(command);
      capability[name].assign(static_cast<size_t>(granted.times), main_window);
    }
  }
  // This has to follow the loop, whose assign replaces the whole list and would drop a grant added
  // earlier. The command ends with two grants: one from its row and this one.
  capability[std::string(kGrantedTwice)].push_back(main_window);
  return capability;
}

std::expected<void, std::string> check_shell_command(const Capability& capability,
                                                     std::string_view name,
                                                     std::string_view window_label,
                                                     bool local_page) {
  auto found = capability.find(name);
  if (found != capability.end()) {
    bool allowed = std::ranges::any_of(found->second, [&](const Grant& grant) {
      // A single grant must satisfy both conditions; the page rule of one and the window pattern
      // of another do not combine. The grants built above are all local-only, so with them a page
      // that is not local is refused whatever its window's label.
      return (local_page || !grant.local_only) && matches_any(grant.window_patterns, window_label);
    });
    if (allowed) return {};
  }
  // An unknown command and a known one refused for this window or page give the same message, so
  // the text does not tell which it was.
  return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace brindle
