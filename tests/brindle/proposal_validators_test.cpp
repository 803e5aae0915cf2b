#include "brindle/proposal_validators.hpp"

#include <gtest/gtest.h>

#include "check_cases.hpp"

namespace brindle {
namespace {

using testing::expect_cases;

TEST(ProposalBody, Cases) {
  const std::string kind = "this app proposes only create_ticket, relates_to, comment";
  const std::string target = "a link names its target ticket by id or key";
  const std::string no_source = "a person's link carries no source; the server records who made it";
  expect_cases(
      check_proposal_body,
      {
          {R"({"task":1,"payload":{}})", kind},
          {R"({})", kind},
          {R"({"kind":"","task":1,"payload":{}})", kind},
          {R"({"kind":"delete","task":1,"payload":{}})", kind},
          {R"({"kind":"comment"})", "a proposal is anchored on a ticket id"},
          {R"({"kind":"comment","task":0,"payload":{}})", "a proposal is anchored on a ticket id"},
          {R"({"kind":"comment","task":1})", "a proposal's payload is an object"},
          {R"({"kind":"comment","task":1,"payload":[]})", "a proposal's payload is an object"},
          {R"({"kind":"comment","task":1,"payload":{"body":"hi"},"rationale":5})",
           "a proposal's rationale is text"},
          {R"({"kind":"comment","task":1,"payload":{"body":"hi"},"rationale":"why"})", ""},
          {R"({"kind":"comment","task":1,"payload":{"body":"hi","extra":1}})",
           "a suggested comment carries only its text (body)"},
          {R"({"kind":"comment","task":1,"payload":{"body":" "}})",
           "a suggested comment carries only its text (body)"},
          {R"({"kind":"comment","task":1,"payload":{}})",
           "a suggested comment carries only its text (body)"},
          {R"({"kind":"relates_to","task":1,"payload":{"target":"ZEX-518"}})", ""},
          {R"({"kind":"relates_to","task":1,"payload":{"target":518,"code_ref":9}})", ""},
          {R"({"kind":"relates_to","task":1,"payload":{"target":"zex-518"}})", target},
          {R"({"kind":"relates_to","task":1,"payload":{"target":"Z-518"}})", target},
          {R"({"kind":"relates_to","task":1,"payload":{"target":"ZEX-0518"}})", target},
          {R"({"kind":"relates_to","task":1,"payload":{"target":"518"}})", target},
          {R"({"kind":"relates_to","task":1,"payload":{}})", target},
          {R"({"kind":"relates_to","task":1,"payload":{"target":1,"note":"x","a":1}})",
           "a link to a ticket carries only target and code_ref, not a"},
          {R"({"kind":"relates_to","task":1,"payload":{"target":1,"code_ref":"9"}})",
           "a link's code_ref is the id of a code reference"},
          {R"({"kind":"relates_to","task":1,"payload":{"target":1},"source":null})", no_source},
          {R"({"kind":"comment","task":1,"payload":{"body":"b"},"source":{"kind":"conversation"}})",
           no_source},
          {R"({"kind":"create_ticket","task":1,"payload":{"anything":[1]}})", ""},
          {R"({"kind":"create_ticket","task":1,"payload":{},"source":{"kind":"conversation","id":4}})",
           ""},
          {R"({"kind":"create_ticket","task":1,"payload":{},"source":{"kind":"person"}})",
           "a proposal from this app comes from a conversation"},
          {R"({"kind":"create_ticket","task":1,"payload":{},"source":null})",
           "a proposal from this app comes from a conversation"},
      });
}

TEST(ProposalAcceptAndDropBodies, Cases) {
  expect_cases(check_proposal_accept_body,
               {
                   {R"({})", ""},
                   {R"({"edits":{"title":"x"}})", ""},
                   {R"({"edits":null})", "a proposal's edits are an object of fields"},
               });
  expect_cases(check_proposal_drop_body, {
                                             {R"({})", ""},
                                             {R"({"reason":"dup"})", ""},
                                             {R"({"reason":null})", "a drop's reason is text"},
                                         });
}

}  // namespace
}  // namespace brindle
