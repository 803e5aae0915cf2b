/*
 * Answers the deploy routes from memory: a request's path is cut into segments, matched by hand in
 * State::serve and answered as JSON from the list of builds and the map of served commits. No
 * clock or worker moves a build on; reading it does, so a new build reports success on its fourth
 * read. That same read makes its commit the one that the poller and live routes show. serve holds
 * the lock for the whole request, and the helpers it calls rely on that.
 */
#include "fakes/fake_deploy.hpp"

#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_replies.hpp"

namespace brindle::fakes {
namespace {

using Record = nlohmann::ordered_json;

constexpr std::string_view kRoot = "/deploy/api/";
// The length of this list decides when a build is finished and so how many reads it takes.
const std::vector<std::string> kStepNames = {"checkout", "build", "deploy"};

// Empty parts are kept: "repos/acme/web/" gives "repos", "acme", "web" and "". serve tests for
// that last empty part, so a path without its closing slash matches no route.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = std::min(path.find('/', start), path.size());
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The whole text must be a number of at least 1: "", "12x" and "0" give nullopt. The lower bound
// keeps the index id - 1 in read_build from falling below zero.
std::optional<long> build_id(const std::string& text) {
  long id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
  return id;
}

struct Build {
  long id = 0;
  std::string job;
  std::string commit;
  std::size_t steps_done = 0;

  bool finished() const { return steps_done == kStepNames.size(); }

  Record record() const {
    Record steps = Record::array();
    for (std::size_t i = 0; i < kStepNames.size(); ++i) {
      // With steps_done at 1, checkout is a success, build is running and deploy is pending. At 3
      // no index equals steps_done, so no step is left running.
      auto status = i < steps_done ? "success" : i == steps_done ? "running" : "pending";
      steps.push_back({{"name", kStepNames[i]}, {"status", status}});
    }
    std::string log = "[palisand] building " + job + " at " + commit + "\n";
    if (finished()) {
      log += job + "-deployed-and-verified " + commit + "\n[palisand] exit code: 0\n";
    }
    return {{"id", id},
            {"status", finished() ? "success" : "running"},
            {"steps", steps},
            {"log_tail", log},
            {"commit", commit}};
  }
};

}  // namespace

struct FakeDeploy::State {
  std::mutex mutex;
  std::vector<Build> builds;                  // build id i at i - 1
  std::map<std::string, std::string> served;  // job: the commit of its last good build

  FakeResponse serve(const RecordedRequest& request) {
    // The path must begin with kRoot; on a shorter one substr throws.
    auto parts = segments(std::string_view(request.path()).substr(kRoot.size()));
    // The mutex isn't recursive, so a helper below that locked it again would deadlock.
    std::lock_guard lock(mutex);
    bool get = request.method == "GET";
    if (parts.size() == 4 && parts[0] == "repos" && parts[3].empty() && get) return repo(parts[2]);
    if (parts.size() == 5 && parts[0] == "repos" && parts[4].empty() && get) {
      if (parts[3] == "poller")
        return answer(200, {{"deployed_head", served_by(parts[2])}, {"reason", nullptr}});
      if (parts[3] == "live") return live(parts[2]);
    }
    if (parts.size() == 3 && parts[0] == "jobs" && parts[2].empty() && get) return job(parts[1]);
    if (parts.size() == 4 && parts[0] == "jobs" && parts[2] == "builds" && parts[3].empty() &&
        request.method == "POST") {
      return start_build(parts[1], request.body);
    }
    if (parts.size() == 3 && parts[0] == "builds" && parts[2].empty() && get) {
      return read_build(build_id(parts[1]));
    }
    return detail(404, "Not found.");
  }

  FakeResponse repo(const std::string& name) {
    return answer(200, {{"kind", "palisand"},
                        {"job", name},
                        {"live_url", "https://" + name + ".demo.fenwharf.cloud/"}});
  }

  Record served_by(const std::string& job) const {
    auto found = served.find(job);
    return found == served.end() ? Record(nullptr) : Record(found->second);
  }

  FakeResponse live(const std::string& name) {
    return answer(200, {{"url", "https://" + name + ".demo.fenwharf.cloud/"},
                        {"status_code", 200},
                        {"ok", true},
                        {"commit", served_by(name)}});
  }

  // Searches from the newest build back. The pointer leads into builds, so it holds only until the
  // next push_back.
  const Build* last_build(const std::string& job) const {
    for (auto build = builds.rbegin(); build != builds.rend(); ++build) {
      if (build->job == job) return &*build;
    }
    return nullptr;
  }

  FakeResponse job(const std::string& name) {
    const Build* last = last_build(name);
    Record last_record = nullptr;
    if (last) {
      last_record = {{"id", last->id},
                     {"status", last->finished() ? "success" : "running"},
                     {"commit_sha", last->commit}};
    }
    // It has never polled: only a started build deploys it.
    return answer(200, {{"name", name},
                        {"enabled", true},
                        {"last_polled_at", nullptr},
                        {"last_build", last_record}});
  }

  FakeResponse start_build(const std::string& job, const std::string& text) {
    // With exceptions off, malformed JSON parses to a discarded value, which is no object and so
    // gets the 400.
    Record body = Record::parse(text, nullptr, false);
    if (!body.is_object() || !body.contains("ticket")) {
      return detail(400, "A build names its ticket.");
    }
    if (const Build* last = last_build(job); last && !last->finished()) {
      return detail(409, "A build of " + job + " is running.");
    }
    std::string commit = body.value("commit", std::string("0000000"));
    builds.push_back({static_cast<long>(builds.size()) + 1, job, commit});
    return answer(201, {{"build", {{"id", builds.back().id}}}});
  }

  FakeResponse read_build(std::optional<long> id) {
    if (!id || static_cast<std::size_t>(*id) > builds.size()) return detail(404, "Not found.");
    Build& build = builds[*id - 1];
    // Taken before the step is counted, so the reply shows the build as this read found it:
    // successive reads show 0, 1, 2 and then 3 steps done.
    Record record = build.record();
    if (build.finished()) {
      served[build.job] = build.commit;
    } else {
      ++build.steps_done;
    }
    return answer(200, record);
  }
};

FakeDeploy::FakeDeploy() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr can delete a State only where its full type is known.
FakeDeploy::~FakeDeploy() = default;

FakeResponse FakeDeploy::serve(const RecordedRequest& request) { return state_->serve(request); }

}  // namespace brindle::fakes
