#pragma once
// What a change of settings or sign-in must reach beyond the settings: the loops that act on
// them, as the commands of the lower layers see them.

#include <optional>
#include <string>
#include <string_view>

namespace brindle {

// The loop that announces the desk; woken so that a change is announced at once.
class DeskWake {
 public:
  static constexpr std::string_view kManagedName = "desk";
  virtual ~DeskWake() = default;
  virtual void wake() = 0;
};

// The companion bridge, which launches the companion from the path in the settings.
class TkhPathListener {
 public:
  static constexpr std::string_view kManagedName = "hook";
  virtual ~TkhPathListener() = default;
  virtual void set_tkh_path(std::optional<std::string> path) = 0;
};

}  // namespace brindle
