/*
 * Posts this computer's settings, idle time and offered folders to the service and keeps the
 * outcome as a DeskStatus. The loop and the desk_announce command both go through announce_cycle,
 * which gathers the settings, sign-in and access, calls announce_desk and emits an event when the
 * stored status changed. announce_desk may resend a reduced body after a refusal, and its last
 * result decides whether announced or failed builds the status. Setting the folders stores them
 * and wakes the loop, which does the sending.
 */
#include "work/desk.hpp"

#include "brindle/desk_validators.hpp"
#include "core/try.hpp"
#include "work/idle.hpp"

namespace brindle {
namespace {

constexpr std::string_view kDesksPath = "/api/desks/";
constexpr std::string_view kShareRefused =
    "Brindlewick did not offer this desk to the organization: ";
constexpr std::string_view kNoSharedDesks =
    "This Brindlewick does not offer desks to the organization yet.";
constexpr std::string_view kNoDesks =
    "Brindlewick does not know desks yet, so the phone cannot see this computer.";

// Asks for the Http kind as well as the number, so an error of another kind never sets off a
// resend.
bool refused_with(const ApiResult& result, std::uint16_t status) {
  return !result && result.error().kind == ApiErrorKind::Http && result.error().status == status;
}

// Why the service would not share the desk: its error body's `shared`, else its `detail`, as a
// text or the first text of a list; else the error's message.
std::string share_refusal(const ApiError& error) {
  if (error.detail && error.detail->is_object()) {
    for (std::string_view key : {"shared", "detail"}) {
      auto entry = error.detail->find(key);
      if (entry == error.detail->end()) continue;
      if (entry->is_string()) return entry->get<std::string>();
      if (entry->is_array() && !entry->empty() && entry->front().is_string())
        return entry->front().get<std::string>();
      // A key that is present but holds no usable text ends the search: {"shared": 5, "detail":
      // "no"} gives the error's message, not "no".
      break;
    }
  }
  return error.message;
}

std::optional<std::uint64_t> answer_id(const nlohmann::ordered_json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto id = answer.find("id");
  if (id == answer.end() || !id->is_number_integer()) return std::nullopt;
  // A negative id has to be turned away before the unsigned read below, where -1 would become
  // 18446744073709551615.
  if (!id->is_number_unsigned() && id->get<std::int64_t>() < 0) return std::nullopt;
  return id->get<std::uint64_t>();
}

DeskStatus announced(const nlohmann::ordered_json& answer, const Settings& settings,
                     std::optional<std::string> share_error, std::uint64_t now) {
  auto member = [&](std::string_view key) -> const nlohmann::ordered_json* {
    // An answer that is not an object counts as one without members, so the name and
    // accepts_requests fall back to the settings and the id stays empty.
    if (!answer.is_object()) return nullptr;
    auto found = answer.find(key);
    return found == answer.end() ? nullptr : &*found;
  };
  const auto* shared = member("shared");
  const auto* name = member("name");
  const auto* accepts = member("accepts_requests");
  DeskStatus status;
  // Holds for the JSON boolean true alone; a missing member, null or the text "true" reads as not
  // shared.
  status.shared = shared && *shared == true;
  // Sharing was wanted, the post succeeded and the desk is still not shared. A reason already
  // taken from a 403 is more exact and is kept.
  if (!share_error && settings.share_desk_with_org && !status.shared)
    share_error = std::string(kNoSharedDesks);
  status.share_error = std::move(share_error);
  status.name = name && name->is_string() ? name->get<std::string>() : settings.desk_label;
  status.accepts_requests =
      accepts && accepts->is_boolean() ? accepts->get<bool>() : settings.accept_work_requests;
  status.id = answer_id(answer);
  status.last_ok = now;
  status.signed_in = true;
  return status;
}

// Builds on the status before this announce, so the name, id and last_ok of the last success stay
// visible beside the new error. A later success clears the error, because announced starts from a
// blank status.
DeskStatus failed(DeskStatus previous, const ApiError& error) {
  previous.error = error.status == 404 ? std::string(kNoDesks) : error.message;
  previous.signed_in = true;
  return previous;
}

Task<ApiResult> post_announcement(const DeskAnnounce& announce, const json& body) {
  // Each argument named first: g++ 12 relocates a coroutine's argument built in place bytewise.
  std::string path(kDesksPath);
  std::vector<QueryPair> query;
  std::optional<json> sent = body;
  return api_call(announce.access, announce.settings, Method::Post, std::move(path),
                  std::move(query), std::move(sent));
}

}  // namespace

json desk_announcement(const Settings& settings, std::optional<std::uint64_t> idle_seconds,
                       const std::optional<json>& folders) {
  const Autopilot& autopilot = settings.autopilot;
  json body = {
      {"name", settings.desk_label},
      {"accepts_requests", settings.accept_work_requests},
      {"shared", settings.share_desk_with_org},
      {"autopilot",
       {{"mode", autopilot.mode},
        {"idle_minutes", autopilot.idle_minutes},
        {"max_runs", autopilot.max_runs},
        {"finish_running", autopilot.finish_running},
        {"board", autopilot.board ? json(*autopilot.board) : json(nullptr)}}},
      {"idle_seconds", idle_seconds ? json(*idle_seconds) : json(nullptr)},
  };
  // Without a stored list the key is left out altogether, unlike an unknown idle time, which is
  // sent as null.
  if (folders) body["folders"] = *folders;
  return body;
}

Task<bool> announce_desk(DeskState& desk, const DeskAnnounce& announce) {
  DeskStatus previous = desk.status();
  // Signed out, nothing is posted and the blank status replaces whatever was known, including an
  // old error or id.
  if (!announce.signed_in) co_return desk.store_status(DeskStatus{});

  const Settings& settings = announce.settings;
  json body = desk_announcement(settings, co_await announce.idle_seconds(), desk.folders());
  ApiResult result = co_await post_announcement(announce, body);

  std::optional<std::string> share_error;
  if (refused_with(result, 403) && settings.share_desk_with_org) {
    share_error = std::string(kShareRefused) + share_refusal(result.error());
    // Changed in the body itself, so the resend after a 400 below does not ask for sharing again.
    body["shared"] = false;
    result = co_await post_announcement(announce, body);
  }
  // An older service knows neither the autopilot nor the idle time, the oldest only these two.
  if (refused_with(result, 400)) {
    body.erase("autopilot");
    body.erase("idle_seconds");
    result = co_await post_announcement(announce, body);
    if (refused_with(result, 400)) {
      // Built anew, which drops shared and folders as well. The longest run is four posts: a 403
      // for the full body, a 400 with shared false, a 400 without autopilot and idle_seconds, then
      // these two keys.
      body = {{"name", settings.desk_label}, {"accepts_requests", settings.accept_work_requests}};
      result = co_await post_announcement(announce, body);
    }
  }

  // Only the last result counts. A refusal to share followed by a successful resend is stored as a
  // success that carries share_error; if the last post fails, share_error is dropped and the
  // previous status is kept with the new error.
  co_return desk.store_status(
      result ? announced(*result, settings, std::move(share_error), announce.now())
             : failed(std::move(previous), result.error()));
}

CommandResult desk_status(const CommandContext& call) {
  BRINDLE_TRY(desk, call.managed<DeskState>());
  return desk_status_json((*desk)->status());
}

CommandResult desk_set_folders(const CommandContext& call) {
  BRINDLE_TRY(desk, call.managed<DeskState>());
  BRINDLE_TRY(folders, call.args().required("folders", read_any));
  if (auto checked = check_desk_folders(*folders); !checked)
    return std::unexpected(Answer(checked.error()));
  // The check comes first, so a list that fails it leaves the stored one as it was. Sending an
  // equal list again causes no extra announce.
  if ((*desk)->store_folders(*std::move(folders))) (*desk)->wake();
  return nullptr;
}

namespace {

Task<std::optional<std::uint64_t>> idle_seconds_on(asio::thread_pool& pool) {
  co_return (co_await probe_idle(pool)).seconds;
}

// One announce as a cycle of the loop makes it, with a sign-in looked up where blocking is
// allowed; desk:changed when the status changed.
Task<void> announce_cycle(DeskState& desk, const LoopServices& services) {
  // One snapshot serves both the sign-in lookup and the announcement, so a settings change in
  // between cannot mix two organisations.
  Settings settings = services.state->settings_snapshot();
  auto look_up = [tokens = services.tokens, settings] { return tokens->signed_in(settings); };
  bool signed_in = co_await run_blocking(services.pool, std::move(look_up));
  // DeskAnnounce holds just a reference to this, so it has to be a local that lives until the
  // await below is done.
  ApiAccess access = services.access();
  asio::thread_pool& pool = services.pool;
  const DeskAnnounce announce{.access = access,
                              .settings = std::move(settings),
                              .signed_in = signed_in,
                              .idle_seconds = [&pool] { return idle_seconds_on(pool); },
                              .now = now_ms};
  bool changed = co_await announce_desk(desk, announce);
  if (changed) services.events.emit(kDeskChanged, desk_status_json(desk.status()));
}

}  // namespace

Task<CommandResult> desk_announce(CommandContext call) {
  BRINDLE_CO_TRY(desk, call.managed<DeskState>());
  BRINDLE_CO_TRY(state, call.managed<AppState>());
  BRINDLE_CO_TRY(tokens, call.managed<TokenSource>());
  LoopServices services{*state, *tokens, call.services().runtime.blocking_pool(),
                        call.services().events};
  co_await announce_cycle(**desk, services);
  co_return desk_status_json((*desk)->status());
}

Task<void> desk_loop(std::shared_ptr<DeskState> desk, LoopServices services) {
  for (;;) {
    co_await announce_cycle(*desk, services);
    // A wake that comes while the announce is still running ends this wait at once, so folders
    // stored meanwhile are not left for the full period.
    co_await desk->wake_signal().wait_for(kDeskLoopPeriod);
  }
}

}  // namespace brindle
