/*
 * Gives the shell the opener's script to inject at document start.
 */
#include "shell/opener_plugin.hpp"

namespace brindle::shell {

extern const std::string_view kOpenerScript;

std::string_view OpenerPlugin::page_script() const { return kOpenerScript; }

}  // namespace brindle::shell
