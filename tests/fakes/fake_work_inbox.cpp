/*
 * Takes work requests and messages through their states, keeps transcript turns, and records what
 * happened in a feed. A new request or message first goes through announce, which appends a change
 * event; the record then takes that event's id and time, and note adds a feed entry. Later state
 * changes add a feed entry but no change event. Both kinds of creation stamp the current asker,
 * which ask_as switches, so the order of those calls decides whose name a request carries.
 * Refusals return before anything is announced or noted, and a repeated key returns the earlier
 * record.
 */
#include "fakes/fake_work_inbox.hpp"

#include <algorithm>

#include "fakes/fake_replies.hpp"

namespace brindle::fakes {
namespace {

using std::chrono::sys_seconds;

// Compared with characters(), so it limits UTF-8 characters and not bytes.
constexpr long kMessageChars = 4000;
constexpr long kDefaultFeedLimit = 100;
constexpr long kLargestFeedPage = 200;

FakeReply refused(unsigned status, std::string_view text) { return {status, {{"detail", text}}}; }

// An error about one field has the field's name as its key and the text in a list, unlike refused,
// which answers under "detail".
FakeReply field_refused(std::string_view field, std::string_view text) {
  return {400, {{std::string(field), {text}}}};
}

// An absent, null or non-text member reads as "", so callers treat all of these as not given.
std::string text_of(const Record& body, std::string_view name) {
  const Record& value = body.value(std::string(name), Record());
  return value.is_string() ? value.get<std::string>() : "";
}

bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, value) != allowed.end();
}

// Characters of UTF-8 text: its bytes that do not continue a character.
long characters(const std::string& text) {
  // For "é", bytes C3 A9, the mask gives C0 and 80: the first byte counts, the second does not, so
  // the result is 1.
  return std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// The first entry of `list` with this key; none for an empty key.
Record* with_key(std::vector<Record>& list, const std::string& key) {
  // Requests made without a key are stored with key "", so without this a second keyless request
  // would be answered with the first one.
  if (key.empty()) return nullptr;
  auto found = std::ranges::find_if(list, [&](const Record& r) { return r["key"] == key; });
  return found == list.end() ? nullptr : &*found;
}

// Gives no number when the name is absent from the query; when a name is repeated, its first value
// counts.
std::optional<long> number_in(const std::vector<std::pair<std::string, std::string>>& query,
                              std::string_view name) {
  auto found = std::ranges::find(query, name, &std::pair<std::string, std::string>::first);
  return found == query.end() ? std::nullopt : whole_number(found->second);
}

// The feed's event as the service shows it, without what only its filters read.
Record shown(const Record& entry) {
  // Works on a copy, because the stored entry needs these members for later filtering.
  Record event = entry;
  for (const char* hidden : {"_seq", "_actor", "_project", "_program"}) event.erase(hidden);
  return event;
}

}  // namespace

// asker_ starts as the signed-in person. It is initialised from me_, so me_ must stay declared
// before it in the class.
FakeWorkInbox::FakeWorkInbox(DemoOrg& org)
    : org_(org), me_(org.me["id"].get<long>()), asker_(me_) {}

// Builds the members that say who asks and through whose desk. The person is dereferenced
// unchecked, which holds because ask_as refuses an id the organisation does not know. After ask_as
// with another person, "shared" is true while "desk_owner" stays the signed-in person.
Record FakeWorkInbox::asker_data() const {
  const Record* person = org_.person(asker_);
  return {{"requested_by", asker_},
          {"shared", asker_ != me_},
          {"desk_owner", me_},
          {"requester",
           {{"id", asker_}, {"name", person_name(*person)}, {"email", (*person)["email"]}}}};
}

// Appends a change event in the asker's name and returns it, so that the caller can reuse its id
// and time. The ticket must exist, since its project is read from it without a check.
Record FakeWorkInbox::announce(long ticket, std::string verb, Record to_value, Record data,
                               sys_seconds now) {
  // The id is the event's place in the list plus one, the same numbering create_ticket uses; it
  // stays unique as long as events are only appended.
  Record event = {{"id", static_cast<long>(org_.events.size()) + 1},
                  {"task", ticket},
                  {"project", (*org_.ticket(ticket))["task_project_id"]},
                  {"verb", std::move(verb)},
                  {"from_value", nullptr},
                  {"to_value", std::move(to_value)},
                  {"actor", asker_},
                  {"at", iso_time(now)},
                  {"data", std::move(data)}};
  org_.events.push_back(event);
  return event;
}

// Appends a feed entry. With an actor the entry comes from a person and shows that person's name;
// without one it comes from the desk and its actor is null. The callers pass an empty agent for
// what people do, which is what the feed's "agents" filter relies on.
void FakeWorkInbox::note(const Record& ticket, std::optional<long> actor, std::string agent,
                         std::string desk, std::string text, std::string state, sys_seconds now) {
  // Entry n is "w<n>" and has _seq n, so the size of the list is also the latest sequence number,
  // which feed uses as its cursor.
  long seq = static_cast<long>(feed_.size()) + 1;
  long project = ticket["task_project_id"].get<long>();
  const Record* program = org_.program_of(project);
  Record who = actor ? Record{{"name", person_name(*org_.person(*actor))}} : Record(nullptr);
  feed_.push_back(
      {{"id", "w" + std::to_string(seq)},
       {"at", iso_time(now)},
       {"source", actor ? "person" : "desk"},
       {"agent", std::move(agent)},
       {"desk", std::move(desk)},
       {"actor", std::move(who)},
       {"text", std::move(text)},
       {"task", {{"id", ticket["id"]}, {"key", ticket["key"]}, {"title", ticket["title"]}}},
       {"url", nullptr},
       {"state", std::move(state)},
       {"_seq", seq},
       {"_actor", actor ? Record(*actor) : Record(nullptr)},
       {"_project", project},
       {"_program", program ? (*program)["id"] : Record(nullptr)}});
}

// Checks the ticket, then the desk, and only then looks for the key, so a repeat of a known key
// still needs a desk. The key is looked up among the requests of all tickets.
FakeReply FakeWorkInbox::ask(long ticket, const Record& body, sys_seconds now) {
  const Record* task = org_.ticket(ticket);
  if (!task) return refused(404, "Not found.");
  std::string desk = trimmed(text_of(body, "desk"));
  if (desk.empty()) return field_refused("desk", "This field is required.");
  if (Record* earlier = with_key(requests_, text_of(body, "key"))) return {200, *earlier};
  // These members go into both the change event's data and the stored request, so an addition here
  // shows up in both.
  Record data = {{"desk", desk},
                 {"agent", text_of(body, "agent")},
                 {"folder", text_of(body, "folder")},
                 {"reliance", body.value("reliance", Record())},
                 {"model", text_of(body, "model")},
                 {"effort", text_of(body, "effort")}};
  data.update(asker_data());
  Record event = announce(ticket, "work_requested", desk, data, now);
  Record request = data;
  // Comes after announce, because the request takes its id and its time from the event.
  request.update({{"id", event["id"]},
                  {"task", ticket},
                  {"key", text_of(body, "key")},
                  {"state", "asked"},
                  {"reason", ""},
                  {"states", Record::array()},
                  {"requested_at", event["at"]}});
  requests_.push_back(request);
  note(*task, asker_, "", desk, "asked " + desk + " to work on it", "asked", now);
  return {201, request};
}

// Both the id and the ticket must match, so a request's id under another ticket is not found. The
// pointer leads into requests_, so changes made through it are kept.
Record* FakeWorkInbox::find_request(long ticket, long id) {
  auto found = std::ranges::find_if(
      requests_, [&](const Record& r) { return r["id"] == id && r["task"] == ticket; });
  return found == requests_.end() ? nullptr : &*found;
}

FakeReply FakeWorkInbox::request(long ticket, long id) const {
  auto found = std::ranges::find_if(
      requests_, [&](const Record& r) { return r["id"] == id && r["task"] == ticket; });
  return found == requests_.end() ? refused(404, "Not found.") : FakeReply{200, *found};
}

// Moves a request to a told state. An unknown state is refused first, then a repeat is answered,
// then the move itself is checked.
FakeReply FakeWorkInbox::tell_request(long ticket, long id, const Record& body, sys_seconds now) {
  Record* request = find_request(ticket, id);
  if (!request) return refused(404, "Not found.");
  std::string state = text_of(body, "state");
  if (!one_of(state, {"seen", "started", "failed", "cancelled"}))
    return field_refused("state", "Not a valid choice.");
  std::string current = (*request)["state"];
  // Tested before the rule on moves, so that a repeated "started" gets 200 and not 409. A repeat
  // adds nothing to "states" or the feed, and its reason is ignored.
  if (state == current) return {200, *request};
  // Leaving is possible from "asked" and "seen"; the other states are final. A request in
  // "started" that is told "failed" is answered "This request is already started."
  if (current != "asked" && !(current == "seen" && state != "seen"))
    return refused(409, "This request is already " + current + ".");
  std::string reason = text_of(body, "reason");
  (*request)["state"] = state;
  (*request)["reason"] = reason;
  (*request)["states"].push_back(body);
  std::string desk = (*request)["desk"];
  // A withdrawal is credited to the person who made the request, who may not be the current asker.
  // The other states are told by the desk, so they have no actor and carry the request's agent.
  if (state == "cancelled") {
    note(*org_.ticket(ticket), (*request)["requested_by"].get<long>(), "", desk,
         "withdrew the request to " + desk, state, now);
  } else {
    std::string text = state == "seen"      ? "picked up the request"
                       : state == "started" ? "started the work"
                                            : "could not start the work: " + reason;
    note(*org_.ticket(ticket), std::nullopt, (*request)["agent"], desk, text, state, now);
  }
  return {200, *request};
}

// Matches the work record too, so neither answer_message nor put_turn can reach a message of
// another run.
Record* FakeWorkInbox::find_message(long work, long id) {
  auto found = std::ranges::find_if(
      messages_, [&](const Record& m) { return m["id"] == id && m["work"] == work; });
  return found == messages_.end() ? nullptr : &*found;
}

// Messages are appended as they are sent, so the stored order is already oldest first.
FakeReply FakeWorkInbox::messages(const Record& work) const {
  Record listed = Record::array();
  for (const auto& message : messages_) {
    if (message["work"] == work["id"]) listed.push_back(message);
  }
  return {200, listed};
}

FakeReply FakeWorkInbox::send_message(const Record& work, const Record& body, sys_seconds now) {
  std::string text = text_of(body, "text");
  // Blankness is judged on the trimmed text, but the length and the stored text include any
  // surrounding spaces.
  if (trimmed(text).empty() || characters(text) > kMessageChars)
    return field_refused("text", "A message is 1 to 4000 characters.");
  std::string key = text_of(body, "key");
  // A key counts within its own work record: the same key sent to two runs makes two messages. An
  // empty key matches nothing.
  for (const auto& message : messages_) {
    if (!key.empty() && message["work"] == work["id"] && message["key"] == key)
      return {200, message};
  }
  long ticket = work["task"].get<long>();
  Record data = {{"work", work["id"]}, {"desk", work["desk"]}, {"text", text}, {"key", key}};
  Record asker = asker_data();
  // A message keeps the asker's id in "requested_by" but leaves out the name and email that a
  // request carries.
  asker.erase("requester");
  data.update(asker);
  Record event = announce(ticket, "work_message", nullptr, data, now);
  Record message = data;
  // The event's id and time become the message's own, so announce has to run first.
  message.update({{"id", event["id"]},
                  {"task", ticket},
                  {"state", "queued"},
                  {"reason", ""},
                  {"sent_at", event["at"]}});
  messages_.push_back(message);
  note(*org_.ticket(ticket), asker_, "", work["desk"], "sent a message to the run", "queued", now);
  return {201, message};
}

// Settles a queued message as delivered or refused and records that in the feed as the desk's
// doing, with the agent of the work record.
FakeReply FakeWorkInbox::answer_message(const Record& work, long id, const Record& body,
                                        sys_seconds now) {
  Record* message = find_message(work["id"].get<long>(), id);
  if (!message) return refused(404, "Not found.");
  std::string state = text_of(body, "state");
  if (!one_of(state, {"delivered", "refused"}))
    return field_refused("state", "Not a valid choice.");
  // Repeating the outcome is harmless and keeps the first reason; the other outcome falls through
  // to the 409 below.
  if ((*message)["state"] == state) return {200, *message};
  if ((*message)["state"] != "queued")
    return refused(409, "This message was already " + (*message)["state"].get<std::string>() + ".");
  std::string reason = text_of(body, "reason");
  (*message)["state"] = state;
  (*message)["reason"] = reason;
  note(*org_.ticket(work["task"].get<long>()), std::nullopt, work["agent"], work["desk"],
       state == "delivered" ? "delivered a message" : "refused a message: " + reason, state, now);
  return {200, *message};
}

// Stores a turn under its index, replacing an earlier copy that was not final, so a turn can be
// sent again while it grows.
FakeReply FakeWorkInbox::put_turn(const Record& work, long index, const Record& body,
                                  sys_seconds now) {
  auto& kept = turns_[work["id"].get<long>()];
  auto earlier = kept.find(index);
  // Checked before the body is read, so even an identical repeat of a final turn gets 409.
  if (earlier != kept.end() && earlier->second["final"] == true)
    return refused(409, "This turn is final and kept.");
  std::string role = text_of(body, "role");
  if (!one_of(role, {"user", "agent"})) return field_refused("role", "Not a valid choice.");
  std::string source = text_of(body, "source");
  Record author = nullptr;
  // These three sources get a person as author; with another source, or none, the author stays
  // null.
  if (source == "phone" || source == "desk" || source == "brief") {
    // The signed-in person is the author unless "message" names a message of this run, in which
    // case its asker is. An id that is not found falls back to the signed-in person.
    long person = me_;
    const Record* message = body.contains("message") && body["message"].is_number_integer()
                                ? find_message(work["id"].get<long>(), body["message"].get<long>())
                                : nullptr;
    if (message) person = (*message)["requested_by"].get<long>();
    author = {{"name", person_name(*org_.person(person))}};
  }
  Record turn = {{"index", index},
                 {"role", role},
                 {"text", text_of(body, "text")},
                 {"final", body.value("final", false)},
                 {"source", source.empty() ? Record(nullptr) : Record(source)},
                 {"message", body.value("message", Record())},
                 {"tools", body.value("tools", Record::array())},
                 {"stop_reason", body.value("stop_reason", Record())},
                 {"author", std::move(author)},
                 {"at", iso_time(now)}};
  kept[index] = turn;
  return {200, turn};
}

// The inner map is ordered by index, so turns come out ascending whatever order they arrived in.
// With since 2, turns 3 and later are listed; a run without turns gives an empty list.
FakeReply FakeWorkInbox::turns(const Record& work, std::optional<long> since) const {
  Record listed = Record::array();
  auto kept = turns_.find(work["id"].get<long>());
  if (kept == turns_.end()) return {200, listed};
  for (const auto& [index, turn] : kept->second) {
    if (!since || index > *since) listed.push_back(turn);
  }
  return {200, listed};
}

// Walks the feed from its newest entry back, applying each given filter, until the limit is filled
// or entries already seen are reached.
FakeReply FakeWorkInbox::feed(const std::vector<std::pair<std::string, std::string>>& query) const {
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    auto found = std::ranges::find(query, name, &std::pair<std::string, std::string>::first);
    return found == query.end() ? std::nullopt : std::optional(found->second);
  };
  long after = number_in(query, "after").value_or(0);
  // A limit of 500 becomes 200 and a limit of 0 becomes 1; a missing one is 100.
  long limit =
      std::clamp(number_in(query, "limit").value_or(kDefaultFeedLimit), 1L, kLargestFeedPage);
  bool agents_only = text("agents") == "1";
  auto actor = number_in(query, "actor");
  auto agent = text("agent");
  auto project = number_in(query, "project");
  auto program = number_in(query, "program");
  Record events = Record::array();
  for (auto it = feed_.rbegin(); it != feed_.rend() && static_cast<long>(events.size()) < limit;
       ++it) {
    const Record& entry = *it;
    // Sequence numbers fall on the way back, so each remaining entry is at or before "after" too
    // and the walk can stop.
    if (entry["_seq"].get<long>() <= after) break;
    if (agents_only && entry["agent"] == "") continue;
    if (actor && entry["_actor"] != *actor) continue;
    if (agent && entry["agent"] != *agent) continue;
    if (project && entry["_project"] != *project) continue;
    // A project filter takes precedence: "program" is ignored when both are given.
    if (!project && program && entry["_program"] != *program) continue;
    events.push_back(shown(entry));
  }
  // The cursor is the number of the feed's last entry, not of the last one listed. With five
  // entries and a limit of 2, the events are w5 and w4 and the cursor is 5. The maximum keeps it
  // from falling below the "after" that was sent.
  return {200, {{"cursor", std::max(after, static_cast<long>(feed_.size()))}, {"events", events}}};
}

// A refused person leaves the current asker in place.
FakeReply FakeWorkInbox::ask_as(const Record& body) {
  const Record& person = body.value("person", Record());
  if (!person.is_number_integer() || !org_.person(person.get<long>()))
    return refused(400, "Send {person: the id of a person of the organisation}.");
  asker_ = person.get<long>();
  return {200, Record::object()};
}

}  // namespace brindle::fakes
