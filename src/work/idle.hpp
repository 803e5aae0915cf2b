#pragma once
// The idle probe: how long the owner has not used this computer, for the autopilot and the desk.

#include <cstdint>
#include <optional>
#include <string>

#include "core/command_registry.hpp"

namespace brindle {

struct IdleStatus {
  std::optional<std::uint64_t> seconds;  // none when it cannot be told
  std::string method;                    // "x11", or "none" when reading failed

  bool operator==(const IdleStatus&) const = default;
};

inline const IdleStatus kNoIdleStatus{std::nullopt, "none"};

// Whole seconds of the given milliseconds since the last input, the rest dropped.
IdleStatus idle_status_of(std::uint64_t idle_ms);

// A blocking job: reads the X server's idle time.
IdleStatus idle_probe();

// Runs the probe on the blocking pool.
Task<IdleStatus> probe_idle(asio::thread_pool& pool);

nlohmann::ordered_json idle_status_json(const IdleStatus& status);

// {}: {seconds, method}.
Task<CommandResult> idle_status(CommandContext call);

}  // namespace brindle
