#include "fakes/fake_backlog.hpp"

namespace brindle::fakes {

void serve_fake_backlog(FakeHttpServer& server, std::string key, std::string prefix) {
  auto for_the_key = [key](std::string body) {
    return [key, body = std::move(body)](const RecordedRequest& request) {
      if (request.header("Authorization") != "Bearer " + key) {
        return FakeResponse::json(401, R"({"detail":"Invalid API key."})");
      }
      return FakeResponse::json(200, body);
    };
  };
  server.route(
      "GET", prefix + "/api/auth/me/",
      for_the_key(
          R"({"id":1,"username":"fake","email":"fake@example.test","quibb_permissions":["vrel:manage"]})"));
  server.route(
      "GET", prefix + "/api/dashboard/",
      for_the_key(
          R"({"open":3,"in_progress":1,"done_this_week":2,"programs":[{"id":1,"name":"Fake program"}]})"));
}

}  // namespace brindle::fakes
