/*
 * Ties command names to their handlers in one place. The strings are what a caller asks for, so
 * changing one cuts off callers of the old name while the code still compiles.
 */
#include "work/work_commands.hpp"

#include "work/desk.hpp"
#include "work/idle.hpp"
#include "work/outbox.hpp"
#include "work/work_store.hpp"

namespace brindle {

void register_work_commands(CommandRegistry& commands) {
  commands.add("work_list", work_list);
  commands.add("work_save", work_save);
  commands.add("work_remove", work_remove);
  commands.add("work_turns_sent", work_turns_sent);
  commands.add("work_queue", work_queue);
  commands.add("work_flush", work_flush);
  commands.add("desk_status", desk_status);
  commands.add("desk_set_folders", desk_set_folders);
  commands.add("desk_announce", desk_announce);
  commands.add("idle_status", idle_status);
}

}  // namespace brindle
