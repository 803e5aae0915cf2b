// The fake backlog's writes called directly, with bodies the application's client never sends.
#include "fakes/fake_writes.hpp"

#include <gtest/gtest.h>

namespace brindle::fakes {
namespace {

using std::chrono::sys_seconds;

// A null description is neither refused nor stored as null: both kinds end up with an empty
// string.
TEST(FakeWritesTest, ANullDescriptionMakesAProgramOrProjectWithoutOne) {
  const sys_seconds now{std::chrono::seconds(1'790'000'000)};
  DemoOrg org = demo_org(now);
  const std::vector<long> no_ids;
  Record program_body = {{"name", "Ops"}, {"description", nullptr}};
  WriteAnswer program = create_program(org, {program_body, no_ids, now});
  ASSERT_EQ(program.status, 201u) << program.body.dump();
  EXPECT_EQ(program.body["description"], "");

  // The project goes into the program just made, so the id is read from that answer; the status is
  // asserted first because a refusal would carry no such id.
  const std::vector<long> in_program = {program.body["id"].get<long>()};
  Record project_body = {
      {"project_name", "Care"}, {"board_name", "Main"}, {"project_description", nullptr}};
  WriteAnswer project = create_project(org, {project_body, in_program, now});
  ASSERT_EQ(project.status, 201u) << project.body.dump();
  // Read from the stored project, found by the id in the answer.
  EXPECT_EQ(org.project(project.body["project_id"].get<long>())->at("description"), "");
}

}  // namespace
}  // namespace brindle::fakes
