/*
 * Runs the connection attempt against a fake TKH and compares the error returned, the status left
 * in the hook state and the statuses emitted on the way. An attempt reads hook.json, judges the
 * socket it names, dials, checks who serves it, sends a hello with the secret and waits for the
 * welcome. A bad file or socket ends as not-found, a failed hello as disconnected or not-allowed,
 * and a missing hook.json emits nothing. Emitted statuses gather across hook states, so a test
 * that swaps in a fresh `hook` has to count from where it began.
 */
#include "tkh/hook_connect.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "hook_fixture.hpp"

namespace brindle::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakeCompanionScript;
using enum HookErrorKind;

const char* const kNotAllowed =
    "TKH did not allow Brindlewick Desktop (denied, or revoked in TKH's Settings)";
const char* const kSilentClose =
    "TKH closed the connection without a word (a stale hook.json, or the wrong secret)";

// Starts from the file the fake wrote, so whatever `change` leaves alone stays valid and a refusal
// can be traced to the one altered field.
void rewrite_hook_file(const fs::path& path, const std::function<void(nlohmann::json&)>& change) {
  auto hook = nlohmann::json::parse(read_bytes(path));
  change(hook);
  write_bytes(path, hook.dump());
}

class HookConnect : public HookFixture {};

// The fake sends the `welcome` lines in order and the last one decides. A ping or an overlong line
// before the hello is skipped, but an empty line is not: it counts as an unreadable welcome. Only
// the exact error "not-allowed" means a refusal by the user; "not-allowed: later" is an ordinary
// failure. A hello without a protocol is judged as protocol 0.
TEST_F(HookConnect, JudgesEachWelcome) {
  struct Case {
    std::vector<std::string> welcome;
    std::optional<HookError> error;  // none: connected
    std::string status;
    // Set where the message ends in the JSON parser's own words, which the test does not pin down.
    bool message_is_prefix = false;
  };
  const Case cases[] = {
      {{R"({"t":"hello","protocol":1,"client":"TKH","features":["x"]})"}, {}, "connected"},
      {{R"({"t":"ping"})", R"({"t":"hello","protocol":1})"}, {}, "connected"},
      {{std::string(kHookLineLimit + 1, ' '), R"({"t":"hello","protocol":1})"}, {}, "connected"},
      {{R"({"t":"error","error":"not-allowed"})"},
       HookError{NotAllowed, kNotAllowed},
       "not-allowed"},
      {{R"({"t":"error","error":"not-allowed: later"})"},
       HookError{Failed, "TKH refused the connection: not-allowed: later"},
       "disconnected"},
      {{R"({"t":"error"})"},
       HookError{Failed, "TKH refused the connection: unknown"},
       "disconnected"},
      {{R"({"t":"respond","id":3})"},
       HookError{Failed,
                 "TKH answered the hello with something else: Respond {id: 3, result: "
                 "Ok(null)}"},
       "disconnected"},
      {{R"({"t":"event","method":"m","payload":{"b":1,"a":2}})"},
       HookError{Failed, R"(TKH answered the hello with something else: Event {method: "m", )"
                         R"(payload: {"b":1,"a":2}})"},
       "disconnected"},
      {{R"({"t":"hello","protocol":2})"},
       HookError{Failed, "TKH speaks hook protocol 2; this app speaks 1"},
       "disconnected"},
      {{R"({"t":"hello"})"},
       HookError{Failed, "TKH speaks hook protocol 0; this app speaks 1"},
       "disconnected"},
      {{"welcome!"},
       HookError{Failed, "TKH's welcome was unreadable: not JSON: "},
       "disconnected",
       true},
      {{""}, HookError{Failed, "TKH's welcome was unreadable: not JSON: "}, "disconnected", true},
      {{"{\"t\":\"hello\",\"client\":\"\xff\"}"},
       HookError{Disconnected, "TKH hung up: stream did not contain valid UTF-8"},
       "disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.welcome.back().substr(0, 80));
    // A fresh state keeps the connection or error of the previous case from showing up in this
    // one's snapshot.
    hook = make_state();
    auto fake = start_fake({.welcome = c.welcome});
    auto connected = connect();
    if (!c.error) {
      EXPECT_TRUE(connected) << connected.error().message;
    } else if (c.message_is_prefix) {
      // This must stop the test, because the lines below read the error, which exists only when
      // the attempt failed.
      ASSERT_FALSE(connected);
      EXPECT_EQ(connected.error().kind, c.error->kind);
      // `rfind` from position 0 can only match at the very start, so this asks whether the message
      // begins with the expected text.
      EXPECT_EQ(connected.error().message.rfind(c.error->message, 0), 0u)
          << connected.error().message;
    } else {
      EXPECT_EQ(connected, std::unexpected(*c.error));
    }
    auto snapshot = hook->snapshot();
    EXPECT_EQ(hook_status_name(snapshot.status), c.status);
    // The page sees the snapshot and the caller sees the returned error, and both must carry the
    // same words.
    EXPECT_EQ(snapshot.error, connected ? std::nullopt : std::optional(connected.error().message));
  }
  // The list covers the attempts of the whole loop. Even a skipped line before the hello must not
  // make an attempt look as if it waited for the user.
  for (const auto& word : statuses()) EXPECT_NE(word, "waiting-consent");
}

TEST_F(HookConnect, HidesTheSecretInEveryTextTakenFromTkh) {
  // Where a line says {secret} the fake's real secret is sent, and "[secret]" must take its place
  // in the error, in method names, in payload keys and inside longer strings.
  const std::pair<const char*, std::string> refusals[] = {
      {R"({"t":"error","error":"not-allowed: {secret} is wrong"})",
       "TKH refused the connection: not-allowed: [secret] is wrong"},
      {R"({"t":"event","method":"m{secret}","payload":{"{secret}":["x{secret}y"]}})",
       R"(TKH answered the hello with something else: Event {method: "m[secret]", )"
       R"(payload: {"[secret]":["x[secret]y"]}})"},
  };
  for (const auto& [welcome, message] : refusals) {
    hook = make_state();
    auto fake = start_fake({.welcome = std::vector<std::string>{welcome}});
    EXPECT_EQ(connect(), std::unexpected(HookError{Failed, message}));
    EXPECT_EQ(hook->snapshot().error, message);
  }
  hook = make_state();
  auto fake = start_fake(
      {.welcome = std::vector<std::string>{R"({"t":"hello","protocol":1,"client":"TKH {secret}",)"
                                           R"("features":["{secret}{secret}"]})"}});
  ASSERT_TRUE(connect());
  auto snapshot = hook->snapshot();
  EXPECT_EQ(snapshot.client, "TKH [secret]");
  // Two secrets in a row give two marks: each occurrence is replaced, not just the first.
  EXPECT_EQ(snapshot.features, std::vector<std::string>{"[secret][secret]"});
}

// No waiting-consent may appear in between, since the welcome comes within the first wait.
TEST_F(HookConnect, AWelcomeGoesFromConnectingStraightToConnected) {
  auto fake = start_fake();
  ASSERT_TRUE(connect());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected"}));
  auto status = hook_status_to_json(hook->snapshot());
  EXPECT_EQ(status.dump(),
            R"({"status":"connected","tkh_path":null,"hook_file":")" + hook->hook_file().string() +
                R"(","protocol":1,"features":["events"],"client":"Fake TKH","error":null})");
}

TEST_F(HookConnect, ATkhThatClosesRightAfterItsWelcomeEndsDisconnected) {
  auto fake = start_fake({.close_after_welcome = true});
  // The reader may see the end before the attempt is over: enough rounds give it the chance.
  for (int round = 0; round < 40; ++round) {
    hook = make_state();
    // Earlier rounds have left their statuses in the list, so this round's part starts here.
    std::size_t before = statuses().size();
    ASSERT_TRUE(connect());
    // `connect` can return before the reader notices the end of the stream, so the third status
    // may still be on its way.
    ASSERT_TRUE(eventually([&] { return statuses().size() >= before + 3; }));
    auto words = statuses();
    EXPECT_EQ(std::vector(words.begin() + before, words.end()),
              (std::vector<std::string>{"connecting", "connected", "disconnected"}));
    EXPECT_EQ(hook->connection(), nullptr);
    EXPECT_EQ(hook->snapshot().error, "TKH closed the connection");
  }
}

TEST_F(HookConnect, TheHelloCarriesTheSecretAndTheIdentityInByteOrder) {
  auto fake = start_fake();
  ASSERT_TRUE(connect());
  // The line is compared as raw text, so the key order counts: "app" before "secret" before "t",
  // and inside the app "exeHash" before "name".
  EXPECT_EQ(fake->hellos(),
            std::vector<std::string>{R"({"app":{"exeHash":")" + std::string(kAppExeHash) +
                                     R"(","name":"Brindlewick Desktop"},"secret":")" +
                                     fake->secret() + R"(","t":"hello"})"});
}

// TKH gives no reason here, so the closed stream is all there is to go by, and the message names
// both likely causes. The file and socket were fine, which is why the status is disconnected and
// not not-found.
TEST_F(HookConnect, AWrongSecretIsClosedWithoutAWord) {
  auto fake = start_fake();
  rewrite_hook_file(fake->hook_file(), [](nlohmann::json& h) { h["secret"] = "not-the-secret"; });
  EXPECT_EQ(connect(), std::unexpected(HookError{Disconnected, kSilentClose}));
  EXPECT_EQ(hook->snapshot().error, kSilentClose);
  EXPECT_EQ(hook->status(), HookStatusKind::Disconnected);
}

TEST_F(HookConnect, ALateConsentPassesThroughWaitingConsent) {
  // The short first wait runs out while the fake still holds its welcome back, and that moves the
  // status to waiting-consent. The long second wait leaves time for the consent to arrive.
  hook = make_state({.welcome_wait = 50ms, .consent_wait = 5s, .busy_pause = 5ms});
  // The user consents once the dialog shows, however late the wait for the welcome ends.
  auto fake = start_fake({.consent_after = [this] {
    eventually([&] { return hook->status() == HookStatusKind::WaitingConsent; });
  }});
  ASSERT_TRUE(connect());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "waiting-consent", "connected"}));
}

TEST_F(HookConnect, NoAnswerToTheConsentDialogIsNotAllowed) {
  hook = make_state({.welcome_wait = 30ms, .consent_wait = 150ms, .busy_pause = 5ms});
  // Without a welcome the fake stays silent but keeps the connection, so both waits run out: first
  // the 30 ms one, then the one for consent.
  auto fake = start_fake({.welcome = std::nullopt});
  EXPECT_EQ(connect(), std::unexpected(
                           HookError{NotAllowed, "TKH did not answer the consent dialog in time"}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "waiting-consent", "not-allowed"}));
}

// A missing file is the normal case of TKH not running, so the attempt leaves the status as it was
// and the page hears nothing.
TEST_F(HookConnect, WithoutHookJsonTkhIsNotRunningAndNothingIsEmitted) {
  EXPECT_EQ(connect(),
            std::unexpected(HookError{Disconnected, "TKH is not running (no hook.json)"}));
  EXPECT_TRUE(sink.events().empty());
  // A launch waiting for hook.json keeps its status.
  hook->emit_status(HookStatusKind::Starting);
  EXPECT_FALSE(connect());
  EXPECT_EQ(hook->status(), HookStatusKind::Starting);
}

// The returned kind and the status are separate matters. A socket that is gone gives the kind
// Disconnected and an altered protocol gives Failed, yet the status is not-found in both cases.
TEST_F(HookConnect, RefusesWhatIsWrongBeforeTheHelloWithNotFound) {
  fs::path regular_file = dir / "not-a-socket";
  write_bytes(regular_file, "");
  struct Case {
    std::function<void(nlohmann::json&)> change;
    HookError error;
  };
  // The fake serves its socket from this very process, so the kernel reports `getpid()` as the
  // peer, and a file naming one more than that must be refused. The long path has 205 characters,
  // while a Unix socket address on Linux holds 108 bytes, hence error 36 without any dialing.
  const Case cases[] = {
      {[](nlohmann::json& h) { h["protocol"] = 2; },
       {Failed, "TKH offers hook protocol 2; this app speaks 1. Update the older of the two."}},
      {[](nlohmann::json& h) { h["protocol"] = "1"; },
       {Failed, "hook.json is not readable: invalid type for field `protocol`: expected u32"}},
      {[](nlohmann::json& h) { h["secret"] = ""; }, {Failed, "hook.json has no secret"}},
      {[](nlohmann::json& h) {
         // With the socket gone, the pipe is the only way to connect that the file offers.
         h.erase("socket");
         h["pipe"] = R"(\\.\pipe\tkh)";
       },
       {Failed, "hook.json names a Windows pipe on Linux"}},
      {[&](nlohmann::json& h) { h["socket"] = regular_file.string(); },
       {Failed, "hook.json's socket " + regular_file.string() + " is not a socket"}},
      {[&](nlohmann::json& h) { h["socket"] = (dir / "gone.sock").string(); },
       {Disconnected, "TKH's pipe is not open (No such file or directory (os error 2))"}},
      {[](nlohmann::json& h) { h["socket"] = "tkh.sock"; },
       {Failed, "hook.json's socket tkh.sock is not an absolute path"}},
      {[](nlohmann::json& h) { h["socket"] = "/tmp/" + std::string(200, 's'); },
       {Disconnected, "TKH's pipe is not open (File name too long (os error 36))"}},
      {[](nlohmann::json& h) { h["pid"] = h["pid"].get<std::uint32_t>() + 1; },
       {Failed, "TKH's socket is served by process " + std::to_string(::getpid()) +
                    ", not by the process hook.json names (" + std::to_string(::getpid() + 1) +
                    ")"}},
  };
  auto fake = start_fake();
  const std::string original = read_bytes(fake->hook_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    // Each case starts from the file as the fake wrote it; otherwise the first alteration would
    // hide the ones after it.
    write_bytes(fake->hook_file(), original);
    rewrite_hook_file(fake->hook_file(), c.change);
    EXPECT_EQ(connect(), std::unexpected(c.error));
    EXPECT_EQ(hook->status(), HookStatusKind::NotFound);
    EXPECT_EQ(hook->snapshot().error, c.error.message);
  }
  // No attempt got as far as the hello, so the secret was never sent to a socket that failed the
  // checks.
  EXPECT_EQ(fake->hellos().size(), 0u);
}

// The offered protocol is kept in the snapshot although the attempt fails. The lone not-found
// shows that the file is refused before connecting is announced.
TEST_F(HookConnect, AProtocolMismatchShowsTheOfferedProtocol) {
  auto fake = start_fake({.protocol = 2});
  EXPECT_FALSE(connect());
  EXPECT_EQ(hook->snapshot().protocol, 2u);
  EXPECT_EQ(statuses(), std::vector<std::string>{"not-found"});
}

TEST_F(HookConnect, ASocketLeftBehindThatRefusesIsNotOpen) {
  auto fake = start_fake();
  // A socket bound but not listening refuses every connection, as one a crashed TKH left does.
  fs::path idle = fake->socket_path().parent_path() / "idle.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{.sun_family = AF_UNIX};
  std::strcpy(address.sun_path, idle.c_str());
  // `bind` alone creates the socket file, so the check for a socket passes and only the connect
  // call fails.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  rewrite_hook_file(fake->hook_file(), [&](nlohmann::json& h) { h["socket"] = idle.string(); });
  EXPECT_EQ(connect(),
            std::unexpected(HookError{
                Disconnected, "TKH's pipe is not open (Connection refused (os error 111))"}));
  EXPECT_EQ(hook->status(), HookStatusKind::NotFound);
  ::close(fd);
}

// The delay keeps the first attempt waiting for its welcome while the second starts. Both must
// succeed, and the single hello shows that the second did not dial for itself.
TEST_F(HookConnect, TwoAttemptsAtOnceDialOnce) {
  auto fake = start_fake({.welcome_delay = 100ms});
  auto first = asio::co_spawn(runtime.executor(), hook_connect(hook), asio::use_future);
  auto second = asio::co_spawn(runtime.executor(), hook_connect(hook), asio::use_future);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(fake->hellos().size(), 1u);
}

class HookPeerOfAnotherUser : public HookFixture {
 protected:
  void SetUp() override {
    // Giving a file away and changing the user id both take root. The skip leaves `SetUp` before
    // the fixture is built, and the test body does not run.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    HookFixture::SetUp();
  }
  static constexpr uid_t kNobody = 65534;
};

TEST_F(HookPeerOfAnotherUser, ASocketFileOfAnotherUserIsRefused) {
  auto fake = start_fake();
  // Only the owner of the file changes; the process behind it is still ours. The refusal therefore
  // rests on the file, and it comes before any hello.
  ASSERT_EQ(::lchown(fake->socket_path().c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(connect(),
            std::unexpected(HookError{Failed, "hook.json's socket " + fake->socket_path().string() +
                                                  " belongs to another user"}));
  EXPECT_EQ(fake->hellos().size(), 0u);
}

TEST_F(HookPeerOfAnotherUser, AProcessOfAnotherUserBehindOurSocketIsRefused) {
  auto fake = start_fake();
  // The child binds as us, so the socket file is ours, then listens as nobody: only the peer's
  // credentials tell.
  fs::path path = fake->socket_path().parent_path() / "other.sock";
  // The child reports through this pipe once it listens, so the parent does not dial too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return from this block, or a second copy of the test run would go on. It
  // waits until it is killed.
  if (child == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{.sun_family = AF_UNIX};
    std::strcpy(address.sun_path, path.c_str());
    // The order matters. Binding comes first so that the file belongs to us, the group changes
    // before the user because a process that has given up root may no longer change its group, and
    // listening comes last because Linux shows a client the credentials the server had when it
    // called `listen`.
    bool served = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && ::listen(fd, 4) == 0;
    (void)::write(ready[1], served ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  char served = 0;
  // Blocks until the child has either served or failed; 'n' means that one of its steps did not
  // work.
  ASSERT_EQ(::read(ready[0], &served, 1), 1);
  ASSERT_EQ(served, 'y');
  rewrite_hook_file(fake->hook_file(), [&](nlohmann::json& h) {
    h["socket"] = path.string();
    // The file names the fake's process, not the child. With 0 here the expected refusal is about
    // the user, not about a process number that does not match.
    h["pid"] = 0;
  });
  EXPECT_EQ(connect(),
            std::unexpected(HookError{Failed, "TKH's socket is served by another user"}));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace brindle::testing
