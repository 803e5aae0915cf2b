#include "core/method.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

using json = nlohmann::json;

TEST(Method, ReadsExactlyTheFiveNames) {
  struct {
    json value;
    std::optional<Method> method;
  } cases[] = {
      {"GET", Method::Get},
      {"POST", Method::Post},
      {"PATCH", Method::Patch},
      {"PUT", Method::Put},
      {"DELETE", Method::Delete},
      {"get", std::nullopt},
      {"HEAD", std::nullopt},
      {" GET", std::nullopt},
      {1, std::nullopt},
      {nullptr, std::nullopt},
      {json::array({"GET"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(method_from_json(c.value), c.method);
    if (c.method) {
      EXPECT_EQ(method_name(*c.method), c.value.get<std::string>());
    }
  }
}

}  // namespace
}  // namespace brindle
