/*
 * Keeps commands in registration order and finds them by a linear scan for the exact name, which
 * add also uses to refuse duplicates.
 */
#include "core/command_registry.hpp"

#include <algorithm>
#include <stdexcept>

namespace brindle {

void CommandRegistry::add(std::string_view name, CommandBody body) {
  if (find(name))
    throw std::logic_error("the command " + std::string(name) + " is registered twice");
  entries_.push_back({std::string(name), body});
}

// The pointer leads into entries_, so a later add may leave it dangling.
const CommandBody* CommandRegistry::find(std::string_view name) const {
  auto entry = std::ranges::find(entries_, name, &CommandEntry::name);
  return entry == entries_.end() ? nullptr : &entry->body;
}

}  // namespace brindle
