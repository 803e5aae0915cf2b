#include "work/work_store.hpp"

#include <algorithm>

#include "core/try.hpp"
#include "work/outbox.hpp"

namespace brindle {
namespace {

CommandResult changed(const CommandContext& call, const WorkState& work,
                      std::expected<Sessions, std::string> after) {
  if (!after) return std::unexpected(Answer(after.error()));
  emit_work_changed(call.services().events, work);
  return sessions_json(*after);
}

// The agent of the stored ended run wrote a turn past its last after the end.
bool wrote_on(const Session& owner, const Session& session) {
  return has_ended(owner) && has_ended(session) && owner.last_turn && session.last_turn &&
         *session.last_turn > *owner.last_turn;
}

// A save that replaces the run's conversation keeps the replaced one owed to its record: TKH may
// hold turns of it, written or told before the replacement, that the record lacks.
void keep_replaced_owed(const Session& owner, Session& session) {
  if (owner.conversation.empty() || owner.conversation == session.conversation) return;
  if (std::ranges::find(session.turns_owed, owner.conversation, &OwedTurns::conversation) !=
      session.turns_owed.end())
    return;
  // The outbox's fields are the stored session's by now, with the record of its conversation.
  const bool recorded = session.server_conversation == owner.conversation;
  session.turns_owed.push_back({.conversation = owner.conversation,
                                .window = owner.window,
                                .record = recorded ? session.server_id : std::nullopt,
                                .folder = owner.window_path});
}

// The turns owed are the outbox's to keep; a save that brings a conversation, resumes the one
// whose run had ended, or shows the agent of an ended run writing on after its end owes its
// turns, and the entry of the run's own conversation follows the window and the folder the run
// is in.
void carry_turns_owed(Session& owner, Session& session) {
  session.turns_owed = std::move(owner.turns_owed);
  keep_replaced_owed(owner, session);
  if (session.conversation.empty()) return;
  auto own = std::ranges::find(session.turns_owed, session.conversation, &OwedTurns::conversation);
  if (own != session.turns_owed.end()) {
    own->window = session.window;
    own->folder = session.window_path;
    return;
  }
  const bool resumed = has_ended(owner) && !has_ended(session);
  if (owner.conversation == session.conversation && !resumed && !wrote_on(owner, session)) return;
  // The outbox's fields are the stored session's by now, with the record of its conversation.
  const bool recorded = session.server_conversation == session.conversation;
  session.turns_owed.push_back({.conversation = session.conversation,
                                .window = session.window,
                                .record = recorded ? session.server_id : std::nullopt,
                                .folder = session.window_path});
}

// The page brings a record's creation whenever the store's word it holds shows the record neither
// made nor on its way, as a save of its still out may yet be refused: one made or on its way is
// not made twice.
bool creates_known_record(const Session& session, const PendingWrite& write) {
  if (write.method != Method::Post || !write.record) return false;
  return session.server_conversation == *write.record ||
         std::ranges::any_of(session.pending_writes, [&](const PendingWrite& each) {
           return each.method == Method::Post && each.record == write.record;
         });
}

}  // namespace

void emit_work_changed(EventSink& events, const WorkState& work) {
  work.read([&](const Sessions& sessions) { events.emit(kWorkChanged, sessions_json(sessions)); });
}

std::expected<Sessions, std::string> save_session(WorkState& work, Session session,
                                                  std::vector<WriteRequest> writes) {
  for (const WriteRequest& write : writes) {
    if (auto checked = check_write_request(write); !checked)
      return std::unexpected(checked.error());
  }
  std::vector<PendingWrite> brought;
  for (WriteRequest& write : writes)
    brought.push_back(pending_write(session.task_id, work.now(), std::move(write)));
  std::optional<TakenOut> replaced;  // the stored session, put back when work.json refuses the save
  Sessions after;
  auto written = work.save_or_undo(
      [&](Sessions& sessions) {
        auto stored = std::ranges::find(sessions, session.task_id, &Session::task_id);
        Session owner;  // a ticket new to the list owes nothing yet
        if (stored != sessions.end()) {
          replaced =
              TakenOut{static_cast<std::size_t>(stored - sessions.begin()), std::move(*stored)};
          sessions.erase(stored);
          owner = replaced->session;
        }
        session.pending_writes = std::move(owner.pending_writes);
        session.server_id = owner.server_id;
        session.server_conversation = std::move(owner.server_conversation);
        for (PendingWrite& write : brought) {
          if (!creates_known_record(session, write))
            session.pending_writes.push_back(std::move(write));
        }
        session.record_error = std::move(owner.record_error);
        carry_turns_owed(owner, session);
        drop_turns_owed_without_record(session);
        sessions.insert(sessions.begin(), std::move(session));
      },
      [&](Sessions& sessions) {
        sessions.erase(sessions.begin());
        if (replaced) put_back(sessions, *std::move(replaced));
      },
      &after);
  if (!written) return std::unexpected(written.error());
  return after;
}

std::expected<Sessions, std::string> remove_sessions(WorkState& work, std::uint64_t task_id) {
  Sessions after;
  auto written = work.change(
      [&](Sessions& sessions) {
        std::erase_if(sessions, [&](const Session& s) { return s.task_id == task_id; });
      },
      &after);
  if (!written) return std::unexpected(written.error());
  return after;
}

std::expected<Sessions, std::string> settle_turns(WorkState& work, std::uint64_t task_id,
                                                  std::string_view conversation) {
  Sessions after;
  auto written = work.change(
      [&](Sessions& sessions) {
        auto stored = std::ranges::find(sessions, task_id, &Session::task_id);
        if (stored == sessions.end()) return;
        std::erase_if(stored->turns_owed,
                      [&](const OwedTurns& owed) { return owed.conversation == conversation; });
      },
      &after);
  if (!written) return std::unexpected(written.error());
  return after;
}

CommandResult work_list(const CommandContext& call) {
  BRINDLE_TRY(work, call.managed<WorkState>());
  // An empty list in place of the unread one would tell the page that no run is there.
  if (auto loaded = (*work)->load(); !loaded) return std::unexpected(Answer(loaded.error()));
  return sessions_json((*work)->sessions());
}

CommandResult work_save(const CommandContext& call) {
  BRINDLE_TRY(work, call.managed<WorkState>());
  BRINDLE_TRY(session, call.args().required("session", session_from_json));
  BRINDLE_TRY(writes, call.args().optional("writes", [](const json& value) {
    return read_list(value, write_request_from_json);
  }));
  return changed(call, **work,
                 save_session(**work, *std::move(session),
                              std::move(*writes).value_or(std::vector<WriteRequest>{})));
}

CommandResult work_remove(const CommandContext& call) {
  BRINDLE_TRY(work, call.managed<WorkState>());
  BRINDLE_TRY(task_id, call.args().required("taskId", read_u64));
  return changed(call, **work, remove_sessions(**work, *task_id));
}

CommandResult work_turns_sent(const CommandContext& call) {
  BRINDLE_TRY(work, call.managed<WorkState>());
  BRINDLE_TRY(task_id, call.args().required("taskId", read_u64));
  BRINDLE_TRY(conversation, call.args().required("conversation", read_string));
  return changed(call, **work, settle_turns(**work, *task_id, *conversation));
}

}  // namespace brindle
