/*
 * Ties each approvals command's name to the function that answers it, in the registry the caller
 * passes in; the functions themselves come from the device and request headers.
 */
#include "yeslane/yeslane_commands.hpp"

#include "yeslane/device_commands.hpp"
#include "yeslane/request_commands.hpp"

namespace brindle {

void register_yeslane_commands(CommandRegistry& commands) {
  commands.add("yeslane_status", yeslane_status);
  commands.add("yeslane_enrol", yeslane_enrol);
  commands.add("yeslane_revoke", yeslane_revoke);
  commands.add("yeslane_inbox", yeslane_inbox);
  commands.add("yeslane_feed", yeslane_feed);
  commands.add("yeslane_request", yeslane_request);
  commands.add("yeslane_decide", yeslane_decide);
}

}  // namespace brindle
