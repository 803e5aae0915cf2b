/*
 * Words argument errors as JSON strings: missing builds its reason and hands it to invalid, which
 * puts the shared prefix before it.
 */
#include "core/command_args.hpp"

namespace brindle {

json CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(reason);
}

json CommandArgs::missing(std::string_view key) const {
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

}  // namespace brindle
