/*
 * Keeps suggested ticket changes and the AI jobs that make them in memory, each numbered from 1 in
 * the order added. accept_change and revert_change check a suggestion, carry out what touches
 * other tickets and return the field changes for its own ticket; they neither write those fields
 * nor move the status, which settle does. Jobs advance by being read, and the third read adds
 * their suggestions. start_job, read_job and usage first consume a failure set by
 * fail_next_ai_call.
 */
#include "fakes/fake_proposals.hpp"

#include <algorithm>
#include <utility>

#include "fakes/fake_writes.hpp"

namespace brindle::fakes {
namespace {

using std::chrono::sys_seconds;

constexpr long kDailyJobs = 5;
constexpr long kPromptTokensPerJob = 36'000;
constexpr long kCompletionTokensPerJob = 5'500;
constexpr long kCallsPerJob = 3;
constexpr const char* kModel = "brindle-groom-7b";
constexpr std::string_view kCriteriaHeading = "## Acceptance criteria";

Record ai_source(std::string prompt) {
  return {{"kind", "ai"}, {"model", kModel}, {"prompt", std::move(prompt)}};
}

FakeReply detail(unsigned status, std::string_view text) { return {status, {{"detail", text}}}; }

std::string trimmed_end(std::string text) {
  // For all-blank text the search gives npos, and npos + 1 is 0, so everything is erased.
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

// The description with the criteria added as "- " lines under the criteria heading.
std::string with_criteria(const std::string& description, const Record& criteria) {
  // Blank and non-string criteria are skipped. "Fix it" with ["One", " Two "] becomes "Fix it", a
  // blank line, the heading, then "- One" and "- Two"; a description that already has the heading
  // gets the lines at its end without a second heading.
  std::string lines;
  for (const auto& criterion : criteria) {
    if (!criterion.is_string()) continue;
    std::string text = criterion.get<std::string>();
    text.erase(0, text.find_first_not_of(" \t"));
    text = trimmed_end(text);
    if (!text.empty()) lines += (lines.empty() ? "- " : "\n- ") + text;
  }
  std::string base = trimmed_end(description);
  if (base.find(kCriteriaHeading) != std::string::npos) return base + "\n" + lines;
  std::string heading(kCriteriaHeading);
  return base.empty() ? heading + "\n" + lines : base + "\n\n" + heading + "\n" + lines;
}

// The fields an accept may edit, by kind.
std::vector<std::string> editable(const Record& proposal) {
  // An empty result means that any edit is refused, as for a kind not named here.
  const std::string kind = proposal["kind"];
  if (kind == "set_estimate") return {"estimate_minutes"};
  if (kind == "add_criteria") return {"criteria"};
  if (kind == "split_ticket") return {"children"};
  if (kind == "create_ticket") return {"title", "description"};
  if (kind == "link_duplicate") return {"archive"};
  if (kind == "comment") return {"body"};
  if (kind != "update_ticket") return {};
  // An update can be edited only in fields it already suggests: with a payload of title and
  // priority, an edit of due_date is refused.
  std::vector<std::string> fields;
  for (const auto& [field, value] : proposal["payload"].items()) {
    for (const char* allowed : {"title", "description", "priority", "estimate_minutes", "due_date"})
      if (field == allowed) fields.push_back(field);
  }
  return fields;
}

FakeReply edit_error(std::string_view field, std::string_view text) {
  return {400, {{"edits", {std::string(field) + ": " + std::string(text)}}}};
}

bool is_title(const Record& title) {
  return title.is_string() &&
         title.get<std::string>().find_first_not_of(" \t\r\n") != std::string::npos;
}

// The open tickets of a duplicates job's "project:{id}" or "program:{id}" target.
std::vector<const Record*> open_tickets_of(const DemoOrg& org, const std::string& target) {
  // Whole targets are compared, so "project:1" does not match project 12. A ticket whose project
  // has no program matches no program target.
  auto in_scope = [&](const Record& ticket) {
    long project = ticket["task_project_id"].get<long>();
    if (target.starts_with("project:")) return target == "project:" + std::to_string(project);
    const Record* program = org.program_of(project);
    return program && target == "program:" + (*program)["id"].dump();
  };
  // The pointers lead into org.tickets and keep its order, from which made_by_job takes the first
  // two; they must be used before the tickets change.
  std::vector<const Record*> open;
  for (const auto& ticket : org.tickets) {
    if (in_scope(ticket) && !is_done(ticket) && !ticket["archived"].get<bool>())
      open.push_back(&ticket);
  }
  return open;
}

// split_ticket and create_ticket are left out: they make new tickets, of which revert_change has
// no record.
bool revertible(const std::string& kind) {
  return kind == "update_ticket" || kind == "link_duplicate" || kind == "add_criteria" ||
         kind == "set_estimate" || kind == "relates_to";
}

}  // namespace

FakeProposals::FakeProposals(DemoOrg& org, sys_seconds now) : org_(org) {
  // The organisation must hold tickets 2, 3, 9, 14 and 21, since the lookup is dereferenced
  // unchecked. The ages fall from 50 to 10 minutes, so id order is also time order and list gives
  // the newest first.
  auto ticket = [&](long id) -> const Record& { return *org.ticket(id); };
  using std::chrono::minutes;
  add(ticket(3), "add_criteria",
      {{"criteria",
        {"The banner shows within a second of going offline",
         "It leaves once the connection is back"}}},
      ai_source("groom_ticket.v3"), now - minutes(50));
  // add returns the stored record, so the name replaces its null in place.
  add(ticket(9), "update_ticket",
      {{"title", "Login page breaks on narrow screens"}, {"priority", 2}}, nullptr,
      now - minutes(40))["created_by_name"] = "Bea Quist";
  add(ticket(14), "split_ticket",
      {{"children",
        {{{"title", "Move invoices into their own module"}, {"estimate_minutes", 240}},
         {{"title", "Move payments into their own module"}, {"estimate_minutes", 300}},
         {{"title", "Remove the old billing entry points"}, {"estimate_minutes", 90}}}}},
      ai_source("groom_ticket.v3"), now - minutes(30));
  add(ticket(21), "create_ticket",
      {{"title", "Pricing page: questions and answers"},
       {"description", "The questions people ask before they buy."}},
      {{"kind", "conversation"}, {"agent", "Claude"}}, now - minutes(20));
  // Accepting this archives the ticket under "duplicate" (1), not the one that carries the
  // suggestion (2).
  add(ticket(2), "link_duplicate", {{"duplicate", 1}, {"archive", true}},
      ai_source("find_duplicates.v1"), now - minutes(10));
}

Record& FakeProposals::add(const Record& ticket, std::string kind, Record payload, Record source,
                           sys_seconds now) {
  // The ticket's values at this moment: accept_change compares them to spot a stale suggestion,
  // and revert_change hands them back. Kinds other than the two below keep this empty, so they do
  // not go stale.
  Record before = Record::object();
  if (kind == "add_criteria") before["description"] = ticket["description"];
  if (kind == "update_ticket") {
    // The ticket must have each field of the payload, as a const lookup does not check for a
    // missing key. This has to run before the payload is moved into the record.
    for (const auto& [field, value] : payload.items()) before[field] = ticket[field];
  }
  Record proposal = {{"id", static_cast<long>(proposals_.size()) + 1},
                     {"task", ticket["id"]},
                     {"task_key", ticket["key"]},
                     {"task_project_id", ticket["task_project_id"]},
                     {"kind", std::move(kind)},
                     {"status", "proposed"},
                     {"payload", std::move(payload)},
                     {"rationale", "Found while reading the ticket and its neighbours."},
                     {"created_at", iso_time(now)},
                     {"created_by_name", nullptr},
                     {"before", std::move(before)}};
  // Without a source the field is left out rather than set to null.
  if (!source.is_null()) proposal["source"] = std::move(source);
  proposals_.push_back(std::move(proposal));
  return proposals_.back();
}

// An id is a position plus one, so a range check is enough to find the record or answer null.
Record* FakeProposals::find(long id) {
  return id >= 1 && id <= static_cast<long>(proposals_.size()) ? &proposals_[id - 1] : nullptr;
}

const Record* FakeProposals::find(long id) const {
  return id >= 1 && id <= static_cast<long>(proposals_.size()) ? &proposals_[id - 1] : nullptr;
}

Record FakeProposals::list(const std::string& status, std::optional<long> task) const {
  Record listed = Record::array();
  for (auto it = proposals_.rbegin(); it != proposals_.rend(); ++it) {
    // An empty status means no filter.
    if (!status.empty() && (*it)["status"] != status) continue;
    if (task && (*it)["task"] != *task) continue;
    listed.push_back(*it);
  }
  return listed;
}

// The checks go from the suggestion to its ticket to the edits, and org is left alone until they
// pass. The body must be a JSON object, since value throws on other types.
Replied<TicketChange> FakeProposals::accept_change(long id, const Record& body, DemoOrg& org) {
  const Record* proposal = find(id);
  if (!proposal) return std::unexpected(detail(404, "Not found."));
  if ((*proposal)["status"] != "proposed")
    return std::unexpected(detail(
        409, "This suggestion was already " + (*proposal)["status"].get<std::string>() + "."));
  const Record* ticket = org.ticket((*proposal)["task"].get<long>());
  if (!ticket) return std::unexpected(detail(409, "Its ticket is gone."));
  // For the seeded suggestion on ticket 9, a new title or priority makes it stale, while a new
  // description does not matter, being absent from before.
  for (const auto& [field, value] : (*proposal)["before"].items()) {
    if ((*ticket)[field] != value) {
      return std::unexpected(FakeReply{
          409, {{"detail", "The ticket changed since this was suggested."}, {"status", "stale"}}});
    }
  }
  // Edits go into a copy; the stored suggestion keeps what was first proposed.
  Record payload = (*proposal)["payload"];
  const Record edits = body.value("edits", Record::object());
  if (!edits.is_object())
    return std::unexpected(FakeReply{400, {{"edits", {"Expected an object."}}}});
  auto allowed = editable(*proposal);
  for (const auto& [field, value] : edits.items()) {
    if (std::ranges::find(allowed, field) == allowed.end())
      return std::unexpected(FakeReply{400, {{"edits", {field + " cannot be edited here."}}}});
    payload[field] = value;
  }
  // The id is copied here so that `ticket` need not be read after apply_outside_ticket, which can
  // add tickets to org.
  TicketChange change{(*ticket)["id"].get<long>(), Record::object()};
  const std::string kind = (*proposal)["kind"];
  if (kind == "add_criteria") {
    change.fields["description"] =
        with_criteria((*ticket)["description"].get<std::string>(), payload["criteria"]);
  } else if (kind == "update_ticket") {
    for (const auto& [field, value] : payload.items()) {
      if (field != "create_missing") change.fields[field] = value;
    }
  } else if (auto applied = apply_outside_ticket(*proposal, payload, org); !applied) {
    return std::unexpected(applied.error());
  }
  return change;
}

Replied<void> FakeProposals::apply_outside_ticket(const Record& proposal, const Record& payload,
                                                  DemoOrg& org) {
  const std::string kind = proposal["kind"];
  if (kind == "link_duplicate") {
    const Record archive = payload.value("archive", Record());
    if (!archive.is_boolean()) return std::unexpected(edit_error("archive", "Not a boolean."));
    const Record id = payload.value("duplicate", Record());
    Record* duplicate = id.is_number_integer() ? org.ticket(id.get<long>()) : nullptr;
    // An unknown duplicate id is passed over without an error, and with archive false the
    // duplicate stays as it is.
    if (archive.get<bool>() && duplicate) {
      (*duplicate)["archived"] = true;
      // Kept under the suggestion's id so that revert_change knows which ticket to bring back.
      archived_by_[proposal["id"].get<long>()] = (*duplicate)["id"].get<long>();
    }
    return {};
  }
  std::vector<Record> made;  // bodies of tickets/ in the project of the proposal's ticket
  // A copy, so that it does not depend on a record inside org while tickets are added below.
  const Record project = org.ticket(proposal["task"].get<long>())->at("task_project_id");
  if (kind == "split_ticket") {
    const Record children = payload.value("children", Record());
    if (!children.is_array()) return std::unexpected(edit_error("children", "Not a list."));
    // The children are checked before the first ticket is created, so a blank title in the last
    // one does not leave a half-made split.
    for (const auto& child : children) {
      if (!child.is_object() || !is_title(child.value("title", Record())))
        return std::unexpected(edit_error("children", "Each sub-ticket needs a title."));
      Record body = {{"title", child["title"]}, {"project", project}, {"parent", proposal["task"]}};
      if (child.contains("estimate_minutes")) body["estimate_minutes"] = child["estimate_minutes"];
      made.push_back(std::move(body));
    }
  } else if (kind == "create_ticket") {
    if (!is_title(payload.value("title", Record())))
      return std::unexpected(edit_error("title", "A new ticket needs a title."));
    made.push_back({{"title", payload["title"]},
                    {"description", payload.value("description", Record(""))},
                    {"project", project}});
  }
  const std::vector<long> no_ids;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  for (const auto& body : made) {
    auto [status, ticket] = create_ticket(org, {body, no_ids, now});
    // A refusal by create_ticket becomes the answer, with its own status and body.
    if (status != 201) return std::unexpected(FakeReply{status, ticket});
    // The ticket writes take no estimate; a sub-ticket keeps the one it was suggested with.
    if (body.contains("estimate_minutes"))
      (*org.ticket(ticket["id"].get<long>()))["estimate_minutes"] = body["estimate_minutes"];
  }
  return {};
}

Replied<TicketChange> FakeProposals::revert_change(long id) {
  const Record* proposal = find(id);
  if (!proposal) return std::unexpected(detail(404, "Not found."));
  if ((*proposal)["status"] != "accepted")
    return std::unexpected(detail(409, "Only an accepted suggestion can be undone."));
  if (!revertible((*proposal)["kind"]))
    return std::unexpected(detail(409, "This kind of suggestion cannot be undone."));
  // The duplicate is looked up in org_, so accept_change must have been given that same
  // organisation.
  if (auto archived = archived_by_.find(id); archived != archived_by_.end()) {
    if (Record* duplicate = org_.ticket(archived->second)) (*duplicate)["archived"] = false;
    archived_by_.erase(archived);
  }
  // For link_duplicate before is empty, so the suggestion's own ticket gets no field changes.
  return TicketChange{(*proposal)["task"].get<long>(), (*proposal)["before"]};
}

// The id must exist, because the result of find is not checked; drop makes sure of it first. The
// caller gets a copy of the record.
Record FakeProposals::settle(long id, std::string_view status) {
  Record& proposal = *find(id);
  proposal["status"] = status;
  return proposal;
}

Replied<Record> FakeProposals::drop(long id) {
  const Record* proposal = find(id);
  if (!proposal) return std::unexpected(detail(404, "Not found."));
  if ((*proposal)["status"] != "proposed")
    return std::unexpected(detail(
        409, "This suggestion was already " + (*proposal)["status"].get<std::string>() + "."));
  return settle(id, "dropped");
}

std::optional<FakeReply> FakeProposals::take_failure() {
  // Reading and clearing in one step makes a set failure hit a single call.
  auto status = std::exchange(next_ai_failure_, std::nullopt);
  if (!status) return std::nullopt;
  return detail(*status, *status == 429 ? "The daily AI limit is reached." : "AI is off.");
}

void FakeProposals::fail_next_ai_call(unsigned status) { next_ai_failure_ = status; }

// The record lacks kind, payload, before and created_at, yet it takes the next id and list returns
// it as proposed.
void FakeProposals::add_unreadable(long task) {
  proposals_.push_back(
      {{"id", static_cast<long>(proposals_.size()) + 1}, {"task", task}, {"status", "proposed"}});
}

FakeReply FakeProposals::start_job(const Record& body, sys_seconds now) {
  if (auto failure = take_failure()) return *failure;
  // Accepted jobs count for the whole life of this object, refused requests do not. The limit is
  // tested before the body, so after five jobs even a malformed request gets 429.
  if (static_cast<long>(jobs_.size()) >= kDailyJobs)
    return detail(
        429, "Your organisation has used its " + std::to_string(kDailyJobs) + " AI jobs today.");
  const Record& kind = body.value("kind", Record());
  const Record& targets = body.value("target_ids", Record());
  if (!(kind == "groom" || kind == "duplicates") || !targets.is_array() || targets.empty())
    return detail(400, "Send {kind: groom or duplicates, target_ids: [...]}.");
  Record record = {{"id", static_cast<long>(jobs_.size()) + 1},
                   {"kind", kind},
                   {"target_ids", targets},
                   {"status", "queued"},
                   {"created", iso_time(now)},
                   {"error", nullptr},
                   {"usage", {{"proposals", 0}}}};
  jobs_.push_back({record});
  return {201, record};
}

long FakeProposals::made_by_job(const Job& job, DemoOrg& org, sys_seconds now) {
  long made = 0;
  // The type of the target decides, not the job's kind: an integer is a ticket id and yields
  // criteria, a string names a project or program and yields a duplicate pair.
  for (const auto& target : job.record["target_ids"]) {
    if (target.is_number_integer()) {
      const Record* ticket = org.ticket(target.get<long>());
      if (!ticket) continue;
      add(*ticket, "add_criteria", {{"criteria", {"It is done when the person who asked says so"}}},
          ai_source("groom_ticket.v3"), now);
      ++made;
    } else if (target.is_string()) {
      auto open = open_tickets_of(org, target.get<std::string>());
      // A pair needs two open tickets. With 4, 7 and 9 open in that order, 4 gets a suggestion
      // naming 7 as its duplicate and 9 is passed over.
      if (open.size() < 2) continue;
      add(*open[0], "link_duplicate", {{"duplicate", (*open[1])["id"]}, {"archive", false}},
          ai_source("find_duplicates.v1"), now);
      ++made;
    }
  }
  return made;
}

FakeReply FakeProposals::read_job(long id, DemoOrg& org, sys_seconds now) {
  if (auto failure = take_failure()) return *failure;
  if (id < 1 || id > static_cast<long>(jobs_.size())) return detail(404, "Not found.");
  Job& job = jobs_[id - 1];
  // A finished job is answered as stored, so its suggestions are made once however often it is
  // read.
  if (job.record["status"] == "done") return {200, job.record};
  ++job.reads;
  // Reads 1, 2 and 3 answer queued, running and done; the suggestions carry the time of the third
  // read.
  if (job.reads >= 3) {
    long made = made_by_job(job, org, now);
    // The running total for usage; the suggestions seeded by the constructor are not in it.
    proposals_made_ += made;
    job.record["status"] = "done";
    job.record["usage"]["proposals"] = made;
  } else {
    job.record["status"] = job.reads == 1 ? "queued" : "running";
  }
  return {200, job.record};
}

FakeReply FakeProposals::usage(sys_seconds now) {
  if (auto failure = take_failure()) return *failure;
  // The day is taken in UTC, and the month is counted from its first day.
  std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now)};
  auto month_start = std::chrono::sys_days{today.year() / today.month() / 1};
  long jobs = static_cast<long>(jobs_.size());
  // Two jobs give 72,000 prompt and 11,000 completion tokens, 83,000 together, with 6 calls and 3
  // jobs remaining. The remainder does not fall below zero, since start_job stops at kDailyJobs.
  long prompt = jobs * kPromptTokensPerJob, completion = jobs * kCompletionTokensPerJob;
  return {200,
          {{"month",
            {{"jobs", jobs},
             {"since", iso_date(month_start)},
             {"failed", 0},
             {"proposals", proposals_made_},
             {"total_tokens", prompt + completion},
             {"prompt_tokens", prompt},
             {"completion_tokens", completion},
             {"calls", jobs * kCallsPerJob},
             {"models", jobs > 0 ? Record::array({kModel}) : Record::array()}}},
           {"today", {{"jobs", jobs}, {"limit", kDailyJobs}, {"remaining", kDailyJobs - jobs}}}}};
}

}  // namespace brindle::fakes
