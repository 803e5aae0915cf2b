/*
 * Checks that normalize_settings turns untidy, blank or out-of-range settings into their normal
 * form. The tests fill a record, pass it through and compare single fields or the whole result;
 * tables of inputs run through parameterised fixtures on a common base. That base fixes the
 * machine name first, because a blank desk label is filled from it. Several map cases rely on
 * std::map order to decide which of two keys that clean to the same text survives.
 */
#include "core/settings_normalize.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "environment_fixture.hpp"

namespace {

using brindle::normalize_settings;
using brindle::Settings;

using Orgs = std::map<std::string, std::string>;
using Codebases = std::map<std::string, std::vector<std::string>>;

// The machine name is known, and the defaults of a value-initialised record are the baseline.
class Normalize : public ::testing::Test {
 protected:
  Normalize() {
    environment.set("COMPUTERNAME", "TEST-PC");
    environment.set("HOSTNAME", std::nullopt);
  }
  ScopedEnvironment environment;
};

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// ---- Text fields ----

using TextField = std::string& (*)(Settings&);

// The accessor is used twice, to write the input before the call and to read the same field from
// the result.
struct TextCase {
  std::string field_name;
  TextField field;
  std::string given;
  std::string expected;
};

// Returns a reference into the record, as the accessors below do, so the record must outlive its
// use.
std::string& org(Settings& s) { return s.org; }
std::string& org_name(Settings& s) { return s.org_name; }
std::string& quibb_domain(Settings& s) { return s.quibb_domain; }
std::string& vrel_base_url(Settings& s) { return s.vrel_base_url; }
std::string& quibb_issuer(Settings& s) { return s.quibb_issuer; }
std::string& quibb_client_id(Settings& s) { return s.quibb_client_id; }
std::string& desk_label(Settings& s) { return s.desk_label; }
std::string& work_agent_default(Settings& s) { return s.work_agent_default; }
std::string& model(Settings& s) { return s.ticket_work.model; }
std::string& effort(Settings& s) { return s.ticket_work.effort; }
std::string& agent(Settings& s) { return s.ticket_work.agent; }
std::string& mode(Settings& s) { return s.autopilot.mode; }
std::string& yeslane_url(Settings& s) { return s.yeslane_url; }

class NormalizeText : public Normalize, public ::testing::WithParamInterface<TextCase> {};

TEST_P(NormalizeText, CleansTheField) {
  Settings settings;
  GetParam().field(settings) = GetParam().given;
  Settings normalized = normalize_settings(settings);
  EXPECT_EQ(GetParam().field(normalized), GetParam().expected) << GetParam().field_name;
}

INSTANTIATE_TEST_SUITE_P(Organisation, NormalizeText,
                         ::testing::Values(TextCase{"org", org, " \u3000AcMe\t", "acme"},
                                           TextCase{"org", org, "\u00C4BC", "\u00C4bc"},
                                           TextCase{"org_name", org_name, "  Acme Ltd \n",
                                                    "Acme Ltd"},
                                           TextCase{"org_name", org_name, " \u00A0", ""}));

// The domain loses slashes at both ends, the base URL only trailing ones, so "//relative" stays.
// The API address becomes the app address only when the whole cleaned value matches, ignoring
// case; a path such as /v2 or a port prevents it. A blank domain or yeslane_url gets a default,
// while a blank base URL, issuer or client id stays empty.
INSTANTIATE_TEST_SUITE_P(
    Addresses, NormalizeText,
    ::testing::Values(
        TextCase{"quibb_domain", quibb_domain, " //Login.Example.ORG// ", "login.example.org"},
        TextCase{"quibb_domain", quibb_domain, "", "id.fenwharf.cloud"},
        TextCase{"quibb_domain", quibb_domain, " /// ", "id.fenwharf.cloud"},
        TextCase{"vrel_base_url", vrel_base_url, "https://api.brindle.fenwharf.cloud/",
                 "https://brindle.fenwharf.cloud/app"},
        TextCase{"vrel_base_url", vrel_base_url, " HTTPS://API.BRINDLE.FENWHARF.CLOUD ",
                 "https://brindle.fenwharf.cloud/app"},
        TextCase{"vrel_base_url", vrel_base_url, "https://api.brindle.fenwharf.cloud/v2",
                 "https://api.brindle.fenwharf.cloud/v2"},
        TextCase{"vrel_base_url", vrel_base_url, "https://api.brindle.fenwharf.cloud:443",
                 "https://api.brindle.fenwharf.cloud:443"},
        TextCase{"vrel_base_url", vrel_base_url, " https://Other.example/App// ",
                 "https://Other.example/App"},
        TextCase{"vrel_base_url", vrel_base_url, "//relative", "//relative"},
        TextCase{"vrel_base_url", vrel_base_url, "  ", ""},
        TextCase{"quibb_issuer", quibb_issuer, " https://acme.id.example/// ",
                 "https://acme.id.example"},
        TextCase{"quibb_issuer", quibb_issuer, "/", ""},
        TextCase{"quibb_client_id", quibb_client_id, " client-1 ", "client-1"},
        TextCase{"quibb_client_id", quibb_client_id, "  ", ""},
        TextCase{"yeslane_url", yeslane_url, "   ", "https://yeslane.fenwharf.cloud"},
        TextCase{"yeslane_url", yeslane_url, " https://Y.example// ", "https://Y.example"}));

// The limit counts characters: 130 two-byte letters are cut to 120, or 240 bytes. A label of
// blanks takes the machine name.
INSTANTIATE_TEST_SUITE_P(
    Desk, NormalizeText,
    ::testing::Values(TextCase{"desk_label", desk_label, " Desk 1 ", "Desk 1"},
                      TextCase{"desk_label", desk_label, " \u3000 ", "TEST-PC"},
                      TextCase{"desk_label", desk_label, repeat("\u00E9", 130),
                               repeat("\u00E9", 120)},
                      TextCase{"work_agent_default", work_agent_default, " claude ", "claude"}));

// An empty model or effort stays empty, while an unknown one is replaced: "gpt" gives opus,
// "extreme" gives high. An agent name over the limit is replaced whole and not cut, so 41 letters
// give veldra; 40 two-byte letters pass, because characters are counted.
INSTANTIATE_TEST_SUITE_P(
    TicketWork, NormalizeText,
    ::testing::Values(
        TextCase{"model", model, " Opus ", "opus"}, TextCase{"model", model, "HAIKU", "haiku"},
        TextCase{"model", model, "sonnet", "sonnet"}, TextCase{"model", model, "fable", "fable"},
        TextCase{"model", model, "", ""}, TextCase{"model", model, " ", ""},
        TextCase{"model", model, "gpt", "opus"}, TextCase{"effort", effort, "MEDIUM", "medium"},
        TextCase{"effort", effort, " low", "low"}, TextCase{"effort", effort, "", ""},
        TextCase{"effort", effort, "extreme", "high"}, TextCase{"agent", agent, " Coder ", "Coder"},
        TextCase{"agent", agent, repeat("a", 41), "veldra"},
        TextCase{"agent", agent, repeat("\u00E9", 40), repeat("\u00E9", 40)},
        TextCase{"agent", agent, "   ", ""}));

// Unlike model and effort, an empty mode is not kept but becomes off.
INSTANTIATE_TEST_SUITE_P(Autopilot, NormalizeText,
                         ::testing::Values(TextCase{"mode", mode, " IDLE", "idle"},
                                           TextCase{"mode", mode, "On", "on"},
                                           TextCase{"mode", mode, "off", "off"},
                                           TextCase{"mode", mode, "sometimes", "off"},
                                           TextCase{"mode", mode, "", "off"}));

// ---- Numbers ----

struct NumberCase {
  std::uint64_t given;
  std::uint64_t expected;
};

class NormalizePollSeconds : public Normalize, public ::testing::WithParamInterface<NumberCase> {};
TEST_P(NormalizePollSeconds, IsBoundedToTenToSixHundred) {
  Settings settings;
  settings.poll_seconds = GetParam().given;
  EXPECT_EQ(normalize_settings(settings).poll_seconds, GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, NormalizePollSeconds,
                         ::testing::Values(NumberCase{0, 10}, NumberCase{9, 10}, NumberCase{10, 10},
                                           NumberCase{600, 600}, NumberCase{601, 600},
                                           NumberCase{std::numeric_limits<std::uint64_t>::max(),
                                                      600}));

// Out-of-range values are replaced by the default and not moved to the nearest limit: 6 gives 4,
// not 5, and -1 gives 4, not 0.
TEST_F(Normalize, RelianceOutsideZeroToFiveBecomesFour) {
  for (auto [given, expected] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {-1, 4}, {6, 4}, {0, 0}, {5, 5}, {std::numeric_limits<std::int64_t>::min(), 4}}) {
    Settings settings;
    settings.ticket_work.reliance = given;
    EXPECT_EQ(normalize_settings(settings).ticket_work.reliance, expected) << given;
  }
}

// One input goes into both counts to show their different ranges, 1 to 240 for idle minutes and 1
// to 4 for runs. With 9, the idle time stays 9 while the runs drop to 4.
TEST_F(Normalize, AutopilotCountsAreBounded) {
  for (auto [given, idle, runs] :
       std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
           {0, 1, 1}, {1, 1, 1}, {3, 3, 3}, {9, 9, 4}, {240, 240, 4}, {241, 240, 4}}) {
    Settings settings;
    settings.autopilot.idle_minutes = given;
    settings.autopilot.max_runs = given;
    Settings normalized = normalize_settings(settings);
    EXPECT_EQ(normalized.autopilot.idle_minutes, idle) << given;
    EXPECT_EQ(normalized.autopilot.max_runs, runs) << given;
  }
}

TEST_F(Normalize, BoardZeroBecomesAbsent) {
  Settings settings;
  settings.autopilot.board = 0;
  EXPECT_EQ(normalize_settings(settings).autopilot.board, std::nullopt);
  settings.autopilot.board = 7;
  EXPECT_EQ(normalize_settings(settings).autopilot.board, 7u);
}

// ---- Organisations ----

TEST_F(Normalize, KnownOrgsAreRebuiltAndTheLastStoredKeyWins) {
  Settings settings;
  // A space sorts before letters, so " Acme" comes before "acme" in the map. Both clean to acme,
  // and the later value B overwrites A. The key bad_slug is dropped because it does not pass as a
  // slug.
  settings.known_orgs = {
      {" Acme", "A"}, {"acme", "B"}, {"bad_slug", "C"}, {" Beta ", "  Beta Inc "}};
  EXPECT_EQ(normalize_settings(settings).known_orgs, (Orgs{{"acme", "B"}, {"beta", "Beta Inc"}}));
}

TEST_F(Normalize, KnownOrgNamesAreCutToTheirFirstHundredTwentyCharacters) {
  Settings settings;
  // The 120th character is the space, so the cut falls right behind it and leaves it at the end.
  std::string cut_before_a_space = repeat("\u00E9", 119) + " tail";
  settings.known_orgs = {{"a", repeat("n", 130)}, {"b", cut_before_a_space}};
  Orgs orgs = normalize_settings(settings).known_orgs;
  EXPECT_EQ(orgs["a"], repeat("n", 120));
  EXPECT_EQ(orgs["b"], repeat("\u00E9", 119) + " ");  // a cut value is not trimmed again
}

struct CurrentOrgCase {
  std::string name;
  Orgs known;
  std::string org;
  std::string org_name;
  Orgs expected;
};

class NormalizeCurrentOrg : public Normalize,
                            public ::testing::WithParamInterface<CurrentOrgCase> {};

TEST_P(NormalizeCurrentOrg, IsRememberedAmongTheKnownOrgs) {
  Settings settings;
  settings.known_orgs = GetParam().known;
  settings.org = GetParam().org;
  settings.org_name = GetParam().org_name;
  EXPECT_EQ(normalize_settings(settings).known_orgs, GetParam().expected) << GetParam().name;
}

// The org is cleaned before the lookup, so " Acme " finds the stored acme. An empty name leaves a
// stored name alone but still adds a new org. A blank org, or one that is not a slug, adds
// nothing, even with a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeCurrentOrg,
    ::testing::Values(
        CurrentOrgCase{"new, named", {}, " Acme ", " Acme Ltd ", {{"acme", "Acme Ltd"}}},
        CurrentOrgCase{
            "known, renamed", {{"acme", "Old"}}, " Acme ", "Acme Ltd", {{"acme", "Acme Ltd"}}},
        CurrentOrgCase{"known, no name given", {{"acme", "Old"}}, "acme", "", {{"acme", "Old"}}},
        CurrentOrgCase{
            "new, no name given", {{"beta", "B"}}, "acme", "", {{"acme", ""}, {"beta", "B"}}},
        CurrentOrgCase{"not a slug", {{"beta", "B"}}, "bad_slug", "Bad", {{"beta", "B"}}},
        CurrentOrgCase{"none", {{"beta", "B"}}, "  ", "Name", {{"beta", "B"}}}));

// ---- Codebases and agents ----

TEST_F(Normalize, CodebaseFoldersAreCleanedAndTheFirstOfEqualOnesWins) {
  Settings settings;
  // c:\SRC\APP equals the first entry once trailing separators are gone and case is ignored, so
  // only the first spelling stays. "/" cleans to nothing and is dropped; B before a shows that the
  // order is kept. Key 13 has no folder left and the last key is blank, so both go.
  settings.codebases = {
      {"12", {" C:\\src\\app\\ ", "c:\\SRC\\APP", "/", "D:\\", "/home/me/app//", "B", "a"}},
      {"13", {"\\/\\", "  "}},
      {"  ", {"E:\\x"}}};
  EXPECT_EQ(normalize_settings(settings).codebases,
            (Codebases{{"12", {"C:\\src\\app", "D:", "/home/me/app", "B", "a"}}}));
}

TEST_F(Normalize, ACodebaseKeyIsTrimmedAndALaterEntryReplacesAnEarlierOne) {
  Settings settings;
  // " 5" sorts before "5" and " 6" before "6".
  settings.codebases = {{" 5", {"a"}}, {"5", {"b"}}, {" 6", {"c"}}, {"6", {"/"}}, {" Key ", {"d"}}};
  // For 5 the later list replaces the earlier one and is not joined to it. For 6 the later list
  // cleans to nothing, so it does not count as a replacement and c stays.
  EXPECT_EQ(normalize_settings(settings).codebases,
            (Codebases{{"5", {"b"}}, {"6", {"c"}}, {"Key", {"d"}}}));
}

TEST_F(Normalize, WorkAgentsAreTrimmedAndEmptyOnesDropped) {
  Settings settings;
  // " 12 " sorts before "12", so the value other is stored last and wins.
  settings.work_agents = {
      {" 12 ", " claude "}, {"12", " other "}, {"13", "  "}, {"  ", "x"}, {"14", "a"}};
  EXPECT_EQ(normalize_settings(settings).work_agents, (Orgs{{"12", "other"}, {"14", "a"}}));
}

TEST_F(Normalize, TheCompanionPathIsTrimmedAndABlankOneBecomesAbsent) {
  Settings settings;
  EXPECT_EQ(normalize_settings(settings).tkh_path, std::nullopt);
  settings.tkh_path = "  ";
  EXPECT_EQ(normalize_settings(settings).tkh_path, std::nullopt);
  settings.tkh_path = " C:\\Tools\\tkh.exe ";
  EXPECT_EQ(normalize_settings(settings).tkh_path, "C:\\Tools\\tkh.exe");
}

// ---- The record as a whole ----

TEST_F(Normalize, FlagsPassUnchanged) {
  Settings settings;
  // Each flag gets the opposite of its default, so a flag reset on the way through would show.
  settings.notify_needs_you = false;
  settings.notify_finished = false;
  settings.notify_failed = false;
  settings.accept_work_requests = true;
  settings.share_desk_with_org = true;
  settings.ticket_work.claudeLead = false;
  settings.autopilot.finish_running = false;
  Settings normalized = normalize_settings(settings);
  settings.desk_label = "TEST-PC";
  EXPECT_EQ(normalized, settings);
}

TEST_F(Normalize, DefaultsAreAlreadyNormalAndNormalisingTwiceChangesNothing) {
  EXPECT_EQ(normalize_settings(brindle::default_settings()), brindle::default_settings());

  Settings messy;
  messy.org = " Acme ";
  messy.org_name = " Acme Ltd ";
  messy.known_orgs = {{" Beta", repeat("x", 130)}};
  messy.quibb_domain = "/ID.EXAMPLE/";
  messy.codebases = {{" 1 ", {"C:\\a\\", "c:\\A"}}};
  // Filled by position: agent, reliance, model, effort, claudeLead. The first pass should give an
  // empty agent, 4, opus and high.
  messy.ticket_work = {"  ", -3, "Opus ", "nope", true};
  // Positions are mode, idle_minutes, max_runs, finish_running, board. The first pass should give
  // on, 1, 4 and no board.
  messy.autopilot = {" ON ", 0, 99, true, 0};
  messy.poll_seconds = 1;
  Settings once = normalize_settings(messy);
  // The first pass adds acme to the known organisations; the second must find it there and leave
  // the map as it is.
  EXPECT_EQ(normalize_settings(once), once);
}

}  // namespace
