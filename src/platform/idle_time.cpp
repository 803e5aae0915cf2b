/*
 * Asks the X server's screen saver extension for the idle time over a connection opened and closed
 * within each call, so nothing is kept between calls.
 */
#include "platform/idle_time.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>

namespace brindle {
namespace {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct FreeX {
  void operator()(void* data) const { XFree(data); }
};

}  // namespace

std::expected<std::uint64_t, std::string> x11_idle_milliseconds() {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) return std::unexpected("no X display");
  int event_base = 0;
  int error_base = 0;
  // The idle query below needs the extension, so its absence gets an error of its own; the two
  // bases are required outputs and go unused.
  if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base))
    return std::unexpected("the X server has no screen saver extension");
  std::unique_ptr<XScreenSaverInfo, FreeX> info(XScreenSaverAllocInfo());
  if (!info) return std::unexpected("out of memory");
  if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get()))
    return std::unexpected("the X server did not tell the idle time");
  return info->idle;
}

}  // namespace brindle
