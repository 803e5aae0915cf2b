#include "fakes/token_endpoint.hpp"

#include <thread>

#include <nlohmann/json.hpp>

namespace brindle::fakes {

FakeResponse FakeTokenEndpoint::answer(const RecordedRequest& request) {
  std::string grant_type, refresh_token;
  for (const auto& [name, value] : request.form()) {
    if (name == "grant_type") grant_type = value;
    if (name == "refresh_token") refresh_token = value;
  }
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex_);
  if (grant_type != "refresh_token" || refresh_token != refresh_token_) {
    return FakeResponse::json(400, R"({"error":"invalid_grant"})");
  }
  ++grants_;
  access_token_ = "access-" + std::to_string(grants_);
  refresh_token_ = "refresh-" + std::to_string(grants_);
  nlohmann::json body = {{"access_token", access_token_}, {"refresh_token", refresh_token_}, {"expires_in", 3600}};
  return FakeResponse::json(200, body.dump());
}

int FakeTokenEndpoint::grants() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

std::string FakeTokenEndpoint::refresh_token() const {
  std::lock_guard lock(mutex_);
  return refresh_token_;
}

std::string FakeTokenEndpoint::access_token() const {
  std::lock_guard lock(mutex_);
  return access_token_;
}

}  // namespace brindle::fakes
