#pragma once
// Opening TKH's Unix socket, and only when it is TKH's of this user: the socket file must be a
// socket owned by us, and the process at the other end must run as us (and, when hook.json names
// one, be that process).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/runtime.hpp"
#include "tkh/hook_error.hpp"
#include "tkh/hook_state.hpp"
#include "tkh/line_reader.hpp"

namespace brindle {

// Retries while the socket's listen queue is full, up to the timings' tries, then "TKH's pipe
// stayed busy"; any other failure to connect is "TKH's pipe is not open ({cause})".
Task<std::expected<std::shared_ptr<HookSocket>, HookError>> dial_hook_socket(
    const std::string& path, std::uint32_t pid, const HookTimings& timings);

}  // namespace brindle
