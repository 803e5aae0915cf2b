/*
 * Runs each validator of work request bodies over a table that pairs a JSON text with the message
 * it must give, where an empty message means the body is accepted. The tables go through one
 * shared runner, expect_cases, and long strings are built at the length a case needs instead of
 * being written out. Limits are mostly tested in pairs, the longest text that passes and one
 * character more. Where a body breaks two rules, the expected message also fixes which rule is
 * reported, so reordering the checks in a validator can fail a case here.
 */
#include "brindle/work_validators.hpp"

#include <gtest/gtest.h>

#include "check_cases.hpp"

namespace brindle {
namespace {

using testing::expect_cases;
using testing::quoted;

// Builds the text of a JSON array of count strings, each length characters long. The comma goes
// before every element but the first, so a count of 0 gives "[]" and no count leaves a trailing
// comma, which would make the case fail as bad JSON and not by the rule under test.
std::string titles(std::size_t count, std::size_t length) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + quoted(length);
  return list + "]";
}

TEST(WorkNextAndReleaseBodies, Cases) {
  expect_cases(check_work_next_body, {
                                         {R"({"desk_id":4})", ""},
                                         {R"({})", "a claim names the desk by its id"},
                                         {R"({"desk_id":"4"})", "a claim names the desk by its id"},
                                     });
  // A reason may be left out, but a null one is refused with the same message as one of 301
  // characters: missing and null are different here.
  const std::string reason = "a release's reason is text of at most 300 characters";
  expect_cases(check_claim_release_body, {
                                             {R"({})", ""},
                                             {"{\"reason\":" + quoted(300) + "}", ""},
                                             {"{\"reason\":" + quoted(301) + "}", reason},
                                             {R"({"reason":null})", reason},
                                         });
}

TEST(WorkRecordBody, Cases) {
  // The first body shows what is let through: an array as agent, a null title and an empty
  // run_note raise no message. The second breaks two rules, an unknown model and a request of 0,
  // and must report the model, so that check comes first.
  expect_cases(
      check_work_record_body,
      {
          {R"({"desk":1,"agent":[],"title":null,"request":3,"claim":4,"desk_id":5,"run_note":""})",
           ""},
          {R"({"model":"gpt","request":0})",
           "a work record's model is one of haiku, sonnet, opus, fable, \"\""},
          {R"({"request":0})", "a work record's request is a work request's id"},
          {R"({"request":null})", "a work record's request is a work request's id"},
          {R"({"claim":-1})", "a work record's claim is an autopilot claim's id"},
          {R"({"desk_id":"5"})", "a work record's desk_id is a desk's id"},
          {"{\"run_note\":" + quoted(301) + "}",
           "a work record's run_note is text of at most 300 characters"},
      });
}

TEST(WorkTransitionBody, Cases) {
  const std::string status =
      "a work transition's status is one of running, waiting, done, failed, cancelled";
  // The status is required and matched by case, so "Done" gets the same message as no status at
  // all. A summary may be empty or 20000 characters long, but null is not text.
  expect_cases(check_work_transition_body,
               {
                   {R"({"status":"cancelled","summary":""})", ""},
                   {"{\"status\":\"done\",\"summary\":" + quoted(20000) + "}", ""},
                   {R"({"summary":"x"})", status},
                   {R"({"status":"Done"})", status},
                   {R"({"status":"done","summary":null})", "a work summary is text"},
               });
}

TEST(WorkMessageBodies, Cases) {
  const std::string text = "a message is text, 1 to 4000 characters";
  // The first text is 4000 two-byte letters, 8000 bytes, and passes, so the limit counts
  // characters and not bytes. A text of only a newline and a tab is refused like a missing one, so
  // white space does not count towards the minimum of 1. The two key cases stand on either side of
  // the limit, at 64 and 65.
  expect_cases(check_work_message_body,
               {
                   {"{\"text\":" + quoted(4000, "\xC3\xA9") + ",\"key\":" + quoted(64) + "}", ""},
                   {"{\"text\":" + quoted(4001) + "}", text},
                   {R"({"text":"\n\t"})", text},
                   {R"({"key":"k"})", text},
                   {"{\"text\":\"t\",\"key\":" + quoted(65) + "}",
                    "a message's key is text of at most 64 characters"},
               });
  // The reason is optional even for a refusal or a delivery, but when present it has to be a
  // string; the number 1 is not converted.
  expect_cases(
      check_message_state_body,
      {
          {R"({"state":"delivered"})", ""},
          {R"({"state":"refused","reason":"busy"})", ""},
          {R"({"state":"seen"})", "a desk marks a message delivered or refused, nothing else"},
          {R"({"state":"refused","reason":1})", "a message's reason is text"},
      });
}

TEST(WorkTurnBody, Cases) {
  const std::string prompt = "a prompt's source is one of brief, desk, phone, tkh";
  const std::string tools = "a turn's tools are up to 500 titles of up to 200 characters";
  // What source may be depends on role. For an agent an empty, null, numeric or missing source
  // passes and a real one such as "desk" is refused; for a user it must be one of the four names,
  // so missing, null and empty all fail. The tools cases test the two limits apart: 500 titles of
  // 200 characters pass, while 501 short titles or a single title of 201 characters fail. A
  // message id may be null or 7 but not 0.
  expect_cases(
      check_work_turn_body,
      {
          {R"({"role":"agent","source":""})", ""},
          {R"({"role":"agent","source":null})", ""},
          {R"({"role":"agent","source":5})", ""},
          {R"({"role":"agent"})", ""},
          {R"({"role":"agent","source":"desk"})", "an answer has no source"},
          {R"({"role":"user"})", prompt},
          {R"({"role":"user","source":null})", prompt},
          {R"({"role":"user","source":""})", prompt},
          {R"({"role":"user","source":"web"})", prompt},
          {R"({"role":"user","source":"tkh"})", ""},
          {R"({"role":"User","source":"tkh"})", "a turn's role is user or agent"},
          {R"({"source":"tkh"})", "a turn's role is user or agent"},
          {"{\"role\":\"agent\",\"text\":" + quoted(500000) + "}", ""},
          {"{\"role\":\"agent\",\"text\":" + quoted(500001) + "}",
           "a turn's text is at most 500000 characters"},
          {"{\"role\":\"user\",\"text\":" + quoted(500001) + "}",
           "a turn's text is at most 500000 characters"},
          {"{\"role\":\"agent\",\"tools\":" + titles(500, 200) + "}", ""},
          {"{\"role\":\"agent\",\"tools\":" + titles(501, 1) + "}", tools},
          {"{\"role\":\"agent\",\"tools\":" + titles(1, 201) + "}", tools},
          {R"({"role":"agent","tools":[]})", ""},
          {R"({"role":"agent","tools":[null]})", tools},
          {R"({"role":"agent","tools":{}})", tools},
          {"{\"role\":\"agent\",\"stop_reason\":" + quoted(41) + "}",
           "a turn's stop_reason is text of at most 40 characters"},
          {R"({"role":"agent","final":"yes"})", "final is true or false"},
          {R"({"role":"agent","final":true,"message":null})", ""},
          {R"({"role":"agent","message":7})", ""},
          {R"({"role":"agent","message":0})", "a turn's message is the id of a message to the run"},
      });
}

TEST(WorkRequestBodies, Cases) {
  const std::string desk =
      "a work request's desk is text of at most 120 characters, and it is required";
  // Kept in a variable because the request and the restart validators must both give these
  // answers, word for word. A desk of one space counts as missing. In the last body the reliance
  // is 6 and the key is a number, and the key is what must be reported.
  const std::vector<testing::Case> request_cases = {
      {R"({"desk":"Laptop","desk_id":2,"agent":"claude","folder":"/src","key":"k","reliance":3})",
       ""},
      {R"({})", desk},
      {R"({"desk":" "})", desk},
      {"{\"desk\":" + quoted(121) + "}", desk},
      {R"({"desk":"d","desk_id":0})", "a work request's desk_id is a desk's id"},
      {"{\"desk\":\"d\",\"agent\":" + quoted(41) + "}",
       "a work request's agent is text of at most 40 characters"},
      {"{\"desk\":\"d\",\"folder\":" + quoted(1001) + "}",
       "a work request's folder is text of at most 1000 characters"},
      {"{\"desk\":\"d\",\"key\":" + quoted(65) + "}",
       "a work request's key is text of at most 64 characters"},
      {R"({"desk":"d","effort":"extreme"})",
       "a work request's effort is one of low, medium, high, \"\""},
      {R"({"desk":"d","reliance":6,"key":5})",
       "a work request's key is text of at most 64 characters"},
  };
  expect_cases(check_work_request_body, request_cases);
  expect_cases(check_work_restart_body, request_cases);
  // Rules that only a restart has. The last body has both an empty desk and a numeric summary and
  // expects the desk's message, so the rules shared with a request are applied before the
  // restart's own.
  expect_cases(check_work_restart_body,
               {
                   {"{\"desk\":\"d\",\"summary\":" + quoted(300) + "}", ""},
                   {"{\"desk\":\"d\",\"summary\":" + quoted(301) + "}",
                    "a restart's reason is text of at most 300 characters"},
                   {R"({"desk":"","summary":1})", desk},
               });
}

TEST(RequestStateBody, Cases) {
  // A body without a state gets the same message as one with an unknown state. "done" is refused
  // here although a work transition accepts it: the two validators have separate lists of states.
  expect_cases(
      check_request_state_body,
      {
          {R"({"state":"started"})", ""},
          {"{\"state\":\"failed\",\"reason\":" + quoted(500) + "}", ""},
          {"{\"state\":\"failed\",\"reason\":" + quoted(501) + "}",
           "a request's reason is text of at most 500 characters"},
          {R"({"state":"done"})", "a request is seen, started, failed or cancelled, nothing else"},
          {R"({"reason":"x"})", "a request is seen, started, failed or cancelled, nothing else"},
      });
}

}  // namespace
}  // namespace brindle
