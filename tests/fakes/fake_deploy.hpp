#pragma once
// The deploy routes of the web application beside the fake backlog, under /deploy/api/ (the API
// base without its "/app"). Every repository deploys through a Palisand job named after it (the
// repository owner/web: job "web"), whose live site serves the commit of its last good build:
//   GET repos/{owner}/{name}/ ({kind, job, live_url}), repos/{owner}/{name}/poller/
//       ({deployed_head, reason}), repos/{owner}/{name}/live/ ({url, status_code, ok, commit}),
//       jobs/{job}/ ({name, enabled, last_polled_at, last_build}) and builds/{id}/ ({id,
//       status, steps, log_tail, commit}); each read of a running build finishes one more step;
//   POST jobs/{job}/builds/ {ticket, commit?}: starts a build ({build: {id}}); 409 while one runs.
// The state lives in memory behind a mutex, so any connection's thread may answer.

#include <memory>

#include "fakes/http_server.hpp"

namespace brindle::fakes {

class FakeDeploy {
 public:
  FakeDeploy();
  ~FakeDeploy();
  FakeDeploy(const FakeDeploy&) = delete;
  FakeDeploy& operator=(const FakeDeploy&) = delete;

  // Answers a request whose path begins /deploy/api/; 404 for a path of no route.
  FakeResponse serve(const RecordedRequest& request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brindle::fakes
