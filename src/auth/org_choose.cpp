/*
 * Checks an organisation with the Quibb service and makes it the one in the settings. org_choose
 * tidies and validates the typed name, then look_up_organisation fetches the tenant status and
 * read_org_info parses it. The settings change only after a readable answer that says "active", so
 * a failure before that leaves the old organisation in place.
 */
#include "auth/org_choose.hpp"

#include "core/app_state.hpp"
#include "core/http_fetch.hpp"
#include "core/org_slug.hpp"
#include "core/settings_listeners.hpp"
#include "core/strict_json.hpp"
#include "core/text_cleanup.hpp"
#include "core/try.hpp"
#include "net/status_line.hpp"

namespace brindle {
namespace {

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

Answer org_info_answer(const OrgInfo& info) {
  return Answer{{"subdomain", info.subdomain}, {"name", info.name}, {"status", info.status}};
}

}  // namespace

std::expected<OrgInfo, std::string> read_org_info(std::string_view body) {
  auto parsed = parse_strict_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  const json& value = parsed->value;
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct OrgInfo"));
  OrgInfo info;
  // Stops at the first member that is missing or cannot be read, so info is returned only with all
  // three filled in.
  for (auto [key, field] :
       {std::pair{"subdomain", &info.subdomain}, {"name", &info.name}, {"status", &info.status}}) {
    auto found = value.find(key);
    if (found == value.end()) return std::unexpected(missing_field(key));
    auto text = read_string(*found);
    if (!text) return std::unexpected(text.error());
    *field = *std::move(text);
  }
  return info;
}

// domain and slug are taken by value because the coroutine still uses them after its wait. slug
// goes into the path as it is, so the caller validates it first.
Task<std::expected<OrgInfo, std::string>> look_up_organisation(const HttpClient& http,
                                                               asio::thread_pool& pool,
                                                               std::string domain,
                                                               std::string slug) {
  HttpRequest request{.url = "https://" + domain + "/api/v1/zell/tenants/" + slug + "/status/",
                      .headers = {{"Accept", "application/json"}},
                      .stay_on_host = true};
  auto answer = co_await fetch(http, pool, std::move(request));
  // A failed fetch carries a status too. 0 means no HTTP answer came; a fetch that failed with 404
  // still reads as an unknown organisation; one that failed with 200 gets past the range check and
  // is reported as unreadable.
  long status = answer ? answer->status : answer.error().status;
  if (status == 0) co_return std::unexpected("Quibb is unreachable: " + answer.error().message);
  if (status == 404)
    co_return std::unexpected("there is no organisation called " + in_quotes(slug) + " on " +
                              domain);
  if (status < 200 || status > 299)
    co_return std::unexpected("Quibb said " + status_line(status) + " for " + in_quotes(slug));
  if (!answer) co_return std::unexpected("unreadable reply from Quibb: " + answer.error().message);
  auto info = read_org_info(answer->body);
  if (!info) co_return std::unexpected("unreadable reply from Quibb: " + info.error());
  co_return *info;
}

Task<CommandResult> org_choose(CommandContext call) {
  BRINDLE_CO_TRY(org, call.args().required("org", read_string));
  std::string slug = lower_ascii(trim(*org));
  if (!is_valid_org_slug(slug)) {
    co_return std::unexpected(
        Answer("an organisation is its Quibb name: letters, digits and hyphens (e.g. mxv)"));
  }
  BRINDLE_CO_TRY(state, call.managed<AppState>());
  BRINDLE_CO_TRY(desk, call.managed<DeskWake>());
  // Taken before the wait: it gives the domain to ask and the organisation to compare with at the
  // end.
  const Settings before = (*state)->settings_snapshot();
  BRINDLE_CO_TRY(
      info, co_await look_up_organisation((*state)->http(), call.services().runtime.blocking_pool(),
                                          before.quibb_domain, slug));
  if (info->status != "active") {
    co_return std::unexpected(
        Answer(in_quotes(info->name) + " is not active on Quibb (status: " + info->status + ")"));
  }
  // Only the organisation changes; what other writers stored meanwhile stays.
  BRINDLE_CO_TRY(stored, (*state)->update_settings([&](Settings& settings) {
    settings.org = slug;
    settings.org_name = info->name;
  }));
  // Choosing the same organisation again stores its name afresh but wakes nothing.
  if (slug != before.org) (*desk)->wake();
  co_return org_info_answer(*info);
}

}  // namespace brindle
