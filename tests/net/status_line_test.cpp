/*
 * Checks that status_line joins the number and its standard reason phrase with one space, and that
 * a code without a phrase, such as 299, keeps its number and gets a fixed placeholder.
 */
#include "net/status_line.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StatusLine, NumberAndStandardReasonPhrase) {
  struct {
    long status;
    const char* line;
  } cases[] = {
      {200, "200 OK"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::status_line(c.status), c.line);
}

}  // namespace
