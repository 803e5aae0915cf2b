#pragma once
// The fake backlog's API keys and the organisation's settings (routes in fake_backlog.hpp).
// The seeded keys are the signed-in person's, another person's and the organisation's; only the
// organisation's list shows the other person's key. The person sees that list, makes workspace
// keys and changes the settings only with "vrel:manage".

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "fakes/demo_org.hpp"
#include "fakes/http_server.hpp"

namespace brindle::fakes {

class FakeKeys {
 public:
  FakeKeys(const DemoOrg& org, std::chrono::sys_seconds now);

  // The answer when `api_path` (from "/api/" on) is one of these routes; none otherwise.
  std::optional<FakeResponse> serve(const RecordedRequest& request, std::string_view api_path);

 private:
  FakeResponse list(bool organisation) const;
  FakeResponse make(const RecordedRequest& request, bool workspace);
  FakeResponse revoke(long id, bool organisation);
  FakeResponse set_settings(const RecordedRequest& request);
  Record& add(Record key);

  std::mutex mutex_;
  Record me_;
  bool manager_;
  std::vector<Record> keys_;  // id i at i - 1; without the key texts, which no list shows
  Record settings_ = {{"agent_work_all_projects", true}};
};

}  // namespace brindle::fakes
