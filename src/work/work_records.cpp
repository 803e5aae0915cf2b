/*
 * Turns sessions and write requests into JSON and back through tables of fields, where an entry
 * binds a key to a member, its reader and its writer. A table is a function-local static, built on
 * first use and shared from then on; nested records go through their own tables, and the origin is
 * handed down to them while reading. The text of work.json is put together by hand instead, from
 * session texts that WorkFileTexts carries over from one call to the next. Its brackets, key and
 * indents must therefore agree with what the tables read.
 */
#include "work/work_records.hpp"

#include "core/command_args.hpp"
#include "work/record_json.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

// The writer for members that ordered_json can hold as they are. The tables name its type, as in
// plain<std::string>, because a template has no function to point at until the type is given.
template <class T>
ordered_json plain(const T& value) {
  return ordered_json(value);
}

// A method stands in the JSON by name, so renumbering the enum leaves saved files readable.
ordered_json method_json(Method method) { return std::string(method_name(method)); }

// A body's objects keep their names in byte order: that is how a json holds them.
ordered_json body_json(const json& body) { return ordered_json(body); }

// An absent value becomes null and its key stays in the object. Members that must vanish when
// absent go through left_out_when_absent instead.
template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Makes a reader of T into one of optional T. The result takes the value alone, without an origin,
// so it suits scalars; nested records need read_optional_record.
template <class Reader>
auto optional_of(Reader read) {
  return [read](const json& value) { return read_optional(value, read); };
}

// A named function rather than optional_of(read_string), so that several tables can pass it to
// field directly.
JsonRead<std::optional<std::string>> read_optional_text(const json& value) {
  return read_optional(value, read_string);
}

// A record of `shape`, or null for none.
template <class Record>
JsonRead<std::optional<Record>> read_optional_record(const json& value, const RecordOrigin& origin,
                                                     const RecordShape<Record>& shape) {
  // Null is a successful read of an empty optional, which is not the same as the error returned
  // below for a value that is there but does not fit the shape.
  if (value.is_null()) return std::optional<Record>();
  auto record = read_record(value, origin, shape);
  if (!record) return std::unexpected(std::move(record).error());
  return std::optional(*std::move(record));
}

// The counterpart of read_optional_record: none is written as null, which that function reads back
// as none.
template <class Record>
ordered_json optional_record_json(const std::optional<Record>& record,
                                  const RecordShape<Record>& shape) {
  return record ? write_record(*record, shape) : ordered_json(nullptr);
}

// All four members are required: a fallback is sent in another write's place, so there is no
// sensible default for where it goes or what it carries.
const RecordShape<Fallback>& fallback_shape() {
  static const RecordShape<Fallback> shape{
      "Fallback",
      {
          field("method", &Fallback::method, read_method, method_json, true),
          field("path", &Fallback::path, read_string, plain<std::string>, true),
          field("body", &Fallback::body, read_any, body_json, true),
          field("label", &Fallback::label, read_string, plain<std::string>, true),
      }};
  return shape;
}

JsonRead<std::optional<Fallback>> read_optional_fallback(const json& value,
                                                         const RecordOrigin& origin) {
  return read_optional_record(value, origin, fallback_shape());
}

// A member a pending write leaves out when it is absent.
template <class Record, class T, class Reader>
RecordField<Record> left_out_when_absent(std::string_view key, std::optional<T> Record::*member,
                                         Reader read) {
  // Reading accepts null as well as a missing key. The writer given here puts null for an absent
  // value and is replaced by the next statement before anyone can use it.
  auto field_of = field(key, member, optional_of(read), optional_json<T>);
  // The lambda keeps `key` as a view and lives as long as the static table that holds it, so
  // callers must pass a string literal; a view of a temporary string would dangle.
  field_of.write = [key, member](const Record& write, ordered_json& object) {
    if (write.*member) object[std::string(key)] = *(write.*member);
  };
  return field_of;
}

template <class Record>
RecordField<Record> record_field() {
  return left_out_when_absent("record", &Record::record, read_string);
}

template <class Record>
RecordField<Record> fallback_field() {
  // This writer merely fills the parameter; the assignment below replaces it, since leaving a key
  // out takes access to the whole object and not just to the member's value.
  auto field_of = field("fallback", &Record::fallback, read_optional_fallback,
                        [](const std::optional<Fallback>&) { return ordered_json(); });
  field_of.write = [](const Record& write, ordered_json& object) {
    // The key is spelled here a second time and must match the one given to field, or a fallback
    // would be written under a name that is not read back.
    if (write.fallback) object["fallback"] = write_record(*write.fallback, fallback_shape());
  };
  return field_of;
}

// Two ways of writing an absent member meet here: last_error is written as null, while record,
// fallback and web_page_since leave their keys out. A write that has not failed yet thus has
// "last_error": null and no "web_page_since" at all.
const RecordShape<PendingWrite>& pending_write_shape() {
  static const RecordShape<PendingWrite> shape{
      "PendingWrite",
      {
          field("id", &PendingWrite::id, read_string, plain<std::string>),
          field("method", &PendingWrite::method, read_method, method_json),
          field("path", &PendingWrite::path, read_string, plain<std::string>),
          field("body", &PendingWrite::body, read_any, body_json),
          field("label", &PendingWrite::label, read_string, plain<std::string>),
          field("attempts", &PendingWrite::attempts, read_u32, plain<std::uint32_t>),
          field("next_at", &PendingWrite::next_at, read_u64, plain<std::uint64_t>),
          field("last_error", &PendingWrite::last_error, read_optional_text,
                optional_json<std::string>),
          record_field<PendingWrite>(),
          fallback_field<PendingWrite>(),
          left_out_when_absent("web_page_since", &PendingWrite::web_page_since, read_u64),
      }};
  return shape;
}

// Unlike in a pending write, method, path, body and label are required here, so that a request
// lacking one is refused before it can be queued. It has no id, attempts or next_at, as those
// belong to the queued write.
const RecordShape<WriteRequest>& write_request_shape() {
  static const RecordShape<WriteRequest> shape{
      "WriteRequest",
      {
          field("method", &WriteRequest::method, read_method, method_json, true),
          field("path", &WriteRequest::path, read_string, plain<std::string>, true),
          field("body", &WriteRequest::body, read_any, body_json, true),
          field("label", &WriteRequest::label, read_string, plain<std::string>, true),
          record_field<WriteRequest>(),
          fallback_field<WriteRequest>(),
      }};
  return shape;
}

const RecordShape<Requester>& requester_shape() {
  static const RecordShape<Requester> shape{
      "Requester",
      {
          field("id", &Requester::id, read_u64, plain<std::uint64_t>),
          field("name", &Requester::name, read_string, plain<std::string>),
          field("email", &Requester::email, read_string, plain<std::string>),
      }};
  return shape;
}

// Of the four, conversation alone is required, as it says whose turns are owed; the others may be
// missing and then take their defaults.
const RecordShape<OwedTurns>& owed_turns_shape() {
  static const RecordShape<OwedTurns> shape{
      "OwedTurns",
      {
          field("conversation", &OwedTurns::conversation, read_string, plain<std::string>, true),
          field("window", &OwedTurns::window, read_string, plain<std::string>),
          field("record", &OwedTurns::record, optional_of(read_u64), optional_json<std::uint64_t>),
          field("folder", &OwedTurns::folder, read_string, plain<std::string>),
      }};
  return shape;
}

JsonRead<std::vector<PendingWrite>> read_pending_writes(const json& value,
                                                        const RecordOrigin& origin) {
  return read_records(value, origin, pending_write_shape());
}

ordered_json pending_writes_json(const std::vector<PendingWrite>& writes) {
  return write_records(writes, pending_write_shape());
}

// Text, key and conversation are required, being what a follow-up is sent with; words, since and
// asked may be missing.
const RecordShape<FollowUpOwed>& follow_up_owed_shape() {
  static const RecordShape<FollowUpOwed> shape{
      "FollowUpOwed",
      {
          field("words", &FollowUpOwed::words, read_string, plain<std::string>),
          field("text", &FollowUpOwed::text, read_string, plain<std::string>, true),
          field("key", &FollowUpOwed::key, read_string, plain<std::string>, true),
          field("conversation", &FollowUpOwed::conversation, read_string, plain<std::string>, true),
          field("since", &FollowUpOwed::since, read_u64, plain<std::uint64_t>),
          field("asked", &FollowUpOwed::asked, read_string, plain<std::string>),
      }};
  return shape;
}

const RecordShape<ReplacedRun>& replaced_run_shape() {
  using R = ReplacedRun;
  static const RecordShape<ReplacedRun> shape{
      "ReplacedRun",
      {
          field("conversation", &R::conversation, read_string, plain<std::string>, true),
          field("status", &R::status, read_string, plain<std::string>, true),
          field("agent_name", &R::agent_name, read_string, plain<std::string>),
          field("started_at", &R::started_at, read_string, plain<std::string>),
          field("ended_at", &R::ended_at, read_optional_text, optional_json<std::string>),
          field("error", &R::error, read_optional_text, optional_json<std::string>),
          field("last_turn", &R::last_turn, optional_of(read_u64), optional_json<std::uint64_t>),
          field("finished_turn", &R::finished_turn, optional_of(read_u64),
                optional_json<std::uint64_t>),
          field("finished_digest", &R::finished_digest, read_string, plain<std::string>),
      }};
  return shape;
}

// The small helpers tie a member type to its reader and writer, so that an entry names just its
// key and member. They run once, while the static table is built. A new field of Session needs an
// entry here as well, or it is lost on the way through the file.
const RecordShape<Session>& session_shape() {
  using S = Session;
  const auto text = [](std::string_view key, std::string S::*member) {
    return field(key, member, read_string, plain<std::string>);
  };
  const auto u64 = [](std::string_view key, std::uint64_t S::*member) {
    return field(key, member, read_u64, plain<std::uint64_t>);
  };
  const auto optional_text = [](std::string_view key, std::optional<std::string> S::*member) {
    return field(key, member, read_optional_text, optional_json<std::string>);
  };
  const auto optional_u64 = [](std::string_view key, std::optional<std::uint64_t> S::*member) {
    return field(key, member, optional_of(read_u64), optional_json<std::uint64_t>);
  };
  const auto optional_record = []<class Record>(std::string_view key,
                                                std::optional<Record> S::*member,
                                                const RecordShape<Record>& shape) {
    // Both lambdas refer to `shape` and outlive this call inside the static table, so the shape
    // passed in must itself be a static, as requester_shape() and its like return.
    return field(
        key, member,
        [&shape](const json& value, const RecordOrigin& origin) {
          return read_optional_record(value, origin, shape);
        },
        [&shape](const std::optional<Record>& record) {
          return optional_record_json(record, shape);
        });
  };
  static const RecordShape<Session> shape{
      "Session",
      {
          u64("task_id", &S::task_id),
          text("key", &S::key),
          text("title", &S::title),
          u64("project_id", &S::project_id),
          text("conversation", &S::conversation),
          text("window", &S::window),
          text("window_path", &S::window_path),
          text("agent", &S::agent),
          text("agent_name", &S::agent_name),
          text("desk", &S::desk),
          text("status", &S::status),
          text("started_at", &S::started_at),
          text("last_event_at", &S::last_event_at),
          optional_text("ended_at", &S::ended_at),
          optional_text("summary", &S::summary),
          optional_text("error", &S::error),
          optional_text("preview", &S::preview),
          optional_u64("last_turn", &S::last_turn),
          optional_text("moved_to", &S::moved_to),
          field("proposals", &S::proposals, read_u32, plain<std::uint32_t>),
          field("pending_writes", &S::pending_writes, read_pending_writes, pending_writes_json),
          text("idem_key", &S::idem_key),
          optional_u64("server_id", &S::server_id),
          text("server_conversation", &S::server_conversation),
          optional_text("record_error", &S::record_error),
          field("reliance", &S::reliance, optional_of(read_i64), optional_json<std::int64_t>),
          text("model", &S::model),
          text("effort", &S::effort),
          text("run_note", &S::run_note),
          optional_u64("request", &S::request),
          optional_record("requester", &S::requester, requester_shape()),
          text("trigger", &S::trigger),
          optional_u64("claim", &S::claim),
          optional_u64("claim_desk", &S::claim_desk),
          field(
              "turns_owed", &S::turns_owed,
              [](const json& value, const RecordOrigin& origin) {
                return read_records(value, origin, owed_turns_shape());
              },
              [](const std::vector<OwedTurns>& owed) {
                return write_records(owed, owed_turns_shape());
              }),
          // The page's, as last_turn is; last, so that a file written before them still reads.
          optional_u64("finished_turn", &S::finished_turn),
          text("finished_digest", &S::finished_digest),
          optional_text("move_owed", &S::move_owed),
          optional_text("cancel_owed", &S::cancel_owed),
          optional_record("follow_up_owed", &S::follow_up_owed, follow_up_owed_shape()),
          field("start_unanswered", &S::start_unanswered, read_bool, plain<bool>),
          optional_record("replaced_run", &S::replaced_run, replaced_run_shape()),
      }};
  return shape;
}

JsonRead<Sessions> read_sessions(const json& value, const RecordOrigin& origin) {
  return read_records(value, origin, session_shape());
}

// The root object of work.json as a record, so that the file is checked by the same field tables
// as the sessions in it.
struct WorkFile {
  Sessions sessions;
};

const RecordShape<WorkFile>& work_file_shape() {
  // The key "sessions" is also spelled out in WorkFileTexts::text, which writes the file without
  // this table; the two must stay the same.
  static const RecordShape<WorkFile> shape{
      "WorkFile", {field("sessions", &WorkFile::sessions, read_sessions, sessions_json)}};
  return shape;
}

// A session stands two levels deep in work.json, in the root object's list.
constexpr std::string_view kListIndent = "    ";

// The session's text as it stands in work.json's list. Strings escape their line breaks, so each
// bare one is the layout's and takes the list's indent after it.
std::string list_element_text(const Session& session) {
  // With `replace`, bytes that are not valid UTF-8 come out as the replacement character; the
  // default handler would throw and one bad string would stop the whole file from being written.
  const std::string alone = write_record(session, session_shape())
                                .dump(2, ' ', false, ordered_json::error_handler_t::replace);
  std::string text(kListIndent);
  text.reserve(alone.size() + alone.size() / 4);
  // A session dumped as "{", then "  \"task_id\": 7", comes out with its brace at four spaces and
  // the key at six. The dump ends without a line break, so no stray indent follows the closing
  // brace.
  for (char c : alone) {
    text += c;
    if (c == '\n') text += kListIndent;
  }
  return text;
}

}  // namespace

// The value is already parsed here, so the origin is empty; work_file_from_text, which parses the
// text itself, can pass on the repeated keys it found.
JsonRead<Session> session_from_json(const json& value) {
  return read_record(value, RecordOrigin(), session_shape());
}

JsonRead<WriteRequest> write_request_from_json(const json& value) {
  return read_record(value, RecordOrigin(), write_request_shape());
}

JsonRead<Sessions> work_file_from_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  // The parser's record of repeated keys goes along as the origin, because a parsed object no
  // longer shows that a key stood in it twice.
  auto file = read_record(parsed->value, RecordOrigin(parsed->repeated_keys), work_file_shape());
  if (!file) return std::unexpected(std::move(file).error());
  return std::move(file->sessions);
}

ordered_json session_json(const Session& session) { return write_record(session, session_shape()); }

ordered_json sessions_json(const Sessions& sessions) {
  return write_records(sessions, session_shape());
}

// Uses a fresh object with nothing kept, so every session's text is made anew. A caller that
// writes often should hold on to a WorkFileTexts.
std::string work_file_text(const Sessions& sessions) { return WorkFileTexts().text(sessions); }

// Hands over the kept entry and leaves its slot empty. Say the last list was A, B, C and B is
// changed and moved first: B matches nothing and is made anew, A is found in slot 0, and C is
// found in slot 2 after a look at slot 1. With nothing kept the loop does not run, so the modulo
// never divides by zero.
std::unique_ptr<WorkFileTexts::Made> WorkFileTexts::made_for(const Session& session) {
  // Lists keep their order from one write to the next but for the session saved, so the search
  // starts where the last one ended.
  for (std::size_t looked = 0; looked < made_.size(); ++looked) {
    std::unique_ptr<Made>& made = made_[(next_ + looked) % made_.size()];
    // A slot already taken is null and must be skipped before it is read. Two equal sessions in a
    // list therefore need two entries, and the second is made anew if just one was kept. The
    // comparison covers the whole session, outbox included, and stops at the first member that
    // differs, with task_id compared first.
    if (!made || made->session != session) continue;
    next_ = (next_ + looked + 1) % made_.size();
    return std::move(made);
  }
  return std::make_unique<Made>(session, list_element_text(session));
}

std::string WorkFileTexts::text(const Sessions& sessions) {
  std::vector<std::unique_ptr<Made>> made;
  made.reserve(sessions.size());
  std::size_t size = 0;
  // The last call left this wherever its final match stood; starting at the front lets an
  // unchanged list match at the first look for each session.
  next_ = 0;
  for (const Session& session : sessions) {
    made.push_back(made_for(session));
    // The two extra bytes are for the comma and line break between sessions; the 8 added to the
    // reserve below cover the closing lines.
    size += made.back()->text.size() + 2;
  }
  std::string text = "{\n  \"sessions\": [";
  text.reserve(text.size() + size + 8);
  for (const auto& each : made) {
    // The separator goes before a session, so the last one gets no trailing comma. The address
    // test for the first element works because `each` is a reference into the vector.
    text += &each == made.data() ? "\n" : ",\n";
    text += each->text;
  }
  // An empty list closes on its own line as "sessions": [], without the line break and indent that
  // would follow a last session.
  text += made.empty() ? "]\n}" : "\n  ]\n}";
  // The new entries replace the old ones, and texts of changed or removed sessions, which no one
  // took, are freed here. Should an exception end the call earlier, the emptied slots remain and
  // the next call makes those texts again.
  made_ = std::move(made);
  return text;
}

}  // namespace brindle
