#pragma once
// The page's doors to the session list: work_list, work_save, work_remove and work_turns_sent,
// and the work:changed event that follows each change.

#include "core/command_registry.hpp"
#include "core/event_sink.hpp"
#include "work/work_state.hpp"

namespace brindle {

inline constexpr std::string_view kWorkChanged = "work:changed";

// Sends the list as it is now to the page; a failure to send changes nothing. Read and sent under
// the sessions lock, so that the lists reach the page in the order of the changes, the last one
// holding them all.
void emit_work_changed(EventSink& events, const WorkState& work);

// Saves the session at the front of the list. The outbox's members are the stored session's
// (empty for a ticket new to the list), whatever the page sent in them; `writes` join the end of
// its queue in the same write of work.json, so that a restart finds the transition with all the
// writes it brings or with none of them. A refused write fails the save, and nothing changes.
std::expected<Sessions, std::string> save_session(WorkState& work, Session session,
                                                  std::vector<WriteRequest> writes = {});
// Removes every session of the ticket; work.json is written even when none was there.
std::expected<Sessions, std::string> remove_sessions(WorkState& work, std::uint64_t task_id);

// Drops the conversation from the ticket's turns owed: its record holds them all.
std::expected<Sessions, std::string> settle_turns(WorkState& work, std::uint64_t task_id,
                                                  std::string_view conversation);

// {}: the list; while work.json cannot be read, "cannot read <path>: <reason>".
CommandResult work_list(const CommandContext& call);
// {session, writes?}: the list after the save.
CommandResult work_save(const CommandContext& call);
// {taskId}: the list after the removal.
CommandResult work_remove(const CommandContext& call);
// {taskId, conversation}: the list once the conversation's turns are no longer owed.
CommandResult work_turns_sent(const CommandContext& call);

}  // namespace brindle
