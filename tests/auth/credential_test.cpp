/*
 * Pins down the JSON form of a credential in both directions: the exact text written, the round
 * trip, and a table of documents to accept or refuse. Writing is strict about field order and
 * spacing, while parsing takes fields in any order and ignores unknown ones. A refused document
 * gives an empty optional without a reason.
 */
#include "auth/credential.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(Credential, WrittenAsCompactJsonKindFirst) {
  EXPECT_EQ(credential_json(KeyCredential{"vrel_abc"}), R"({"kind":"key","key":"vrel_abc"})");
  EXPECT_EQ(credential_json(QuibbCredential{"at", "rt", 1700000000}),
            R"({"kind":"quibb","access_token":"at","refresh_token":"rt","expires_at":1700000000})");
  // A missing refresh token is written as null and not left out; the parser takes either form.
  EXPECT_EQ(credential_json(QuibbCredential{"at", std::nullopt, 0}),
            R"({"kind":"quibb","access_token":"at","refresh_token":null,"expires_at":0})");
}

TEST(Credential, ReadsBackWhatItWrites) {
  // The key holds a two-byte UTF-8 character, a quote and a backslash, the last two of which JSON
  // must escape. The first expiry is the largest unsigned 64-bit value, which a signed or
  // floating-point step would spoil.
  for (const Credential& credential : {Credential{KeyCredential{"vrel_\xC3\xA9\"\\"}},
                                       Credential{QuibbCredential{"a", "r", 18446744073709551615u}},
                                       Credential{QuibbCredential{"a", std::nullopt, 5}}}) {
    EXPECT_EQ(parse_credential(credential_json(credential)), credential);
  }
}

TEST(Credential, Documents) {
  const std::optional<Credential> none;
  // An expiry must be an unsigned whole number: 0 passes, while -1, 1.0, "9" and
  // 18446744073709551616, one past the largest 64-bit value, are refused. A name repeated at the
  // top level is refused even when it is the unknown "x", yet a repeat inside an ignored value
  // passes. Only white space may follow the object.
  struct {
    std::string text;
    // Empty where the text must be refused.
    std::optional<Credential> credential;
  } cases[] = {
      {R"({"kind":"key","key":"k"})", KeyCredential{"k"}},
      {R"( {"key":"k","kind":"key","note":[1,{"x":2}]} )", KeyCredential{"k"}},
      {R"({"access_token":"a","expires_at":9,"kind":"quibb","mine":true})",
       QuibbCredential{"a", std::nullopt, 9}},
      {R"({"kind":"quibb","access_token":"a","refresh_token":null,"expires_at":9})",
       QuibbCredential{"a", std::nullopt, 9}},
      {R"({"kind":"quibb","access_token":"a","refresh_token":"r","expires_at":0})",
       QuibbCredential{"a", "r", 0}},
      {R"({"kind":"quibb","access_token":"a"})", none},
      {R"({"kind":"quibb","access_token":"a","expires_at":-1})", none},
      {R"({"kind":"quibb","access_token":"a","expires_at":1.0})", none},
      {R"({"kind":"quibb","access_token":"a","expires_at":"9"})", none},
      {R"({"kind":"quibb","access_token":"a","expires_at":18446744073709551616})", none},
      {R"({"kind":"quibb","access_token":null,"expires_at":9})", none},
      {R"({"kind":"quibb","access_token":"a","refresh_token":5,"expires_at":9})", none},
      {R"({"kind":"key"})", none},
      {R"({"kind":"key","key":5})", none},
      {R"({"kind":"token","key":"k"})", none},
      {R"({"kind":"KEY","key":"k"})", none},
      {R"({"key":"k"})", none},
      {R"({"kind":null,"key":"k"})", none},
      {R"({"kind":"key","key":"k","key":"k"})", none},
      {R"({"kind":"key","kind":"key","key":"k"})", none},
      {R"({"kind":"key","key":"k","x":1,"x":2})", none},
      {R"({"kind":"key","key":"k","x":{"y":1,"y":2}})", KeyCredential{"k"}},
      {R"({"kind":"key","key":"k"} x)", none},
      {R"({"kind":"key","key":"k"}{})", none},
      {R"({"kind":"key","key":"k"} )"
       "\n",
       KeyCredential{"k"}},
      {R"([{"kind":"key","key":"k"}])", none},
      {"", none},
      {"null", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_credential(c.text), c.credential);
  }
}

}  // namespace
}  // namespace brindle
