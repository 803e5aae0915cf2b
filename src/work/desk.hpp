#pragma once
// Announcing the desk: the announcement the service gets, the ladder of resends when it refuses
// sharing or an older service refuses the newer keys, the status that comes of it, the loop that
// announces every 45 seconds or when woken, and the page's desk commands.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "brindle/api_client.hpp"
#include "core/command_registry.hpp"
#include "work/desk_state.hpp"
#include "work/outbox.hpp"

namespace brindle {

inline constexpr std::chrono::seconds kDeskLoopPeriod{45};
inline constexpr std::string_view kDeskChanged = "desk:changed";

// What one announce needs beside the desk: the service, the settings copy, whether a sign-in of
// the chosen organisation is stored, the owner's idle seconds (none when unknown; asked only
// when signed in) and the clock of `last_ok`.
struct DeskAnnounce {
  const ApiAccess& access;
  Settings settings;
  bool signed_in = false;
  std::function<Task<std::optional<std::uint64_t>>()> idle_seconds;
  std::function<std::uint64_t()> now;
};

// The body of POST /api/desks/; `folders` only when a list is stored.
json desk_announcement(const Settings& settings, std::optional<std::uint64_t> idle_seconds,
                       const std::optional<json>& folders);

// Announces once and stores the outcome; true when the stored status changed.
Task<bool> announce_desk(DeskState& desk, const DeskAnnounce& announce);

// {}: the DeskStatus.
CommandResult desk_status(const CommandContext& call);
// {folders}: null; stores the list and wakes the loop when it changed.
CommandResult desk_set_folders(const CommandContext& call);
// {}: announces once and replies the DeskStatus.
Task<CommandResult> desk_announce(CommandContext call);

// Announces at once, then 45 seconds after each announce or when woken.
Task<void> desk_loop(std::shared_ptr<DeskState> desk, LoopServices services);

}  // namespace brindle
