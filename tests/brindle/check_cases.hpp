#pragma once
// Tables of bodies and the refusal each must get ("" when it must pass).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brindle/field_rules.hpp"

namespace brindle::testing {

struct Case {
  std::string body;     // JSON text
  std::string refusal;  // "" when the body passes
};

inline std::string outcome(const Check& check) { return check ? std::string() : check.error(); }

inline void expect_cases(Check (*validator)(const json&), const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.size() > 200 ? c.body.substr(0, 200) + "..." : c.body);
    EXPECT_EQ(outcome(validator(json::parse(c.body))), c.refusal);
  }
}

// A JSON string literal of `n` copies of `unit`, such as "\"ééé\"".
inline std::string quoted(std::size_t n, const std::string& unit = "x") {
  std::string text = "\"";
  for (std::size_t i = 0; i < n; ++i) text += unit;
  return text + "\"";
}

}  // namespace brindle::testing
