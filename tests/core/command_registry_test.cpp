/*
 * Checks that the registry maps a name to the body it was added with, and that a name can be taken
 * only once. The two bodies are plain functions, so a test can tell by address which one it got
 * back.
 */
#include "core/command_registry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brindle {
namespace {

CommandResult answer_one(const CommandContext&) { return Answer(1); }
CommandResult answer_two(const CommandContext&) { return Answer(2); }

TEST(CommandRegistry, FindsEachBodyByItsExactName) {
  CommandRegistry commands;
  commands.add("one", answer_one);
  commands.add("two", answer_two);
  ASSERT_NE(commands.find("two"), nullptr);
  // std::get throws if the entry holds another kind of body, so this also checks that a plain
  // function is stored as an inline one.
  EXPECT_EQ(std::get<InlineBody>(*commands.find("two")), &answer_two);
  for (const char* name : {"One", "one ", "", "three"})
    EXPECT_EQ(commands.find(name), nullptr) << name;
}

TEST(CommandRegistry, RefusesANameRegisteredTwice) {
  CommandRegistry commands;
  commands.add("one", answer_one);
  EXPECT_THROW(commands.add("one", answer_two), std::logic_error);
  // The refused call must leave no trace: still one entry, and its body is the first one.
  ASSERT_EQ(commands.entries().size(), 1u);
  EXPECT_EQ(std::get<InlineBody>(commands.entries().front().body), &answer_one);
}

}  // namespace
}  // namespace brindle
