/*
 * Checks two ways of reading a method from JSON. method_from_json gives nothing unless the value
 * is exactly one of the upper-case names, while read_method also takes an object such as {"PUT":
 * null} and explains a refusal in words. Both results are turned back into text with method_name
 * for comparison.
 */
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
    // An accepted row goes back through method_name too, so the two directions cannot drift apart.
    if (c.method) {
      EXPECT_EQ(method_name(*c.method), c.value.get<std::string>());
    }
  }
}

TEST(Method, ReadsAStoredMethodAsATextOrAsAnObjectOfOneNameAndNull) {
  struct {
    json value;
    std::string read;  // the method's name, or the start of the message
  } cases[] = {
      {"PATCH", "PATCH"},
      {json::parse(R"({"PUT": null})"), "PUT"},
      {"post", "unknown variant `post`, expected one of `GET`, `POST`, `PATCH`, `PUT`, `DELETE`"},
      {json::parse(R"({"post": null})"), "unknown variant `post`"},
      {json::parse(R"({"PUT": 1})"), "invalid type: integer `1`, expected unit variant"},
      {json::parse(R"({"PUT": null, "GET": null})"), "invalid length 2"},
      {json::object(), "invalid length 0"},
      {1, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto method = read_method(c.value);
    if (method) {
      EXPECT_EQ(method_name(*method), c.read);
    } else {
      // A row may hold just the beginning of a message, as "invalid length 2" does, so the end is
      // left unchecked.
      EXPECT_TRUE(method.error().starts_with(c.read)) << method.error();
    }
  }
}

}  // namespace
}  // namespace brindle
