#include "work/desk_state.hpp"

namespace brindle {

Task<void> desk_loop(std::shared_ptr<DeskState> desk) {
  // The announcement comes with the desk itself; until then the loop only keeps its rhythm.
  for (;;) co_await desk->wake_signal().wait_for(std::chrono::seconds(45));
}

}  // namespace brindle
