#include "platform/folders.hpp"

#include <glib.h>

#include "core/app_context.hpp"

namespace brindle {

std::filesystem::path webview_data_folder() {
  return std::filesystem::path(g_get_user_state_dir()) / kIdentifier / "webview";
}

}  // namespace brindle
