#pragma once
// The page's commands on its own frameless window: move, resize, maximise, minimise, close
// and the geometry the title bar needs, in physical pixels.

#include <gtk/gtk.h>

#include <array>
#include <string>

#include "core/event_sink.hpp"
#include "platform/glib_handle.hpp"
#include "shell/shell_module.hpp"

namespace brindle::shell {

inline constexpr std::string_view kWindowResized = "window:resized";

class WindowModule final : public ShellModule {
 public:
  // Emits kWindowResized through `events` whenever the window's size or state changes.
  WindowModule(GtkWindow* window, GtkWidget* view, std::string label, EventSink& events);

  std::string_view name() const override { return "window"; }
  void handle(ShellCall call) override;

 private:
  struct Press {
    guint button = 1;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = GDK_CURRENT_TIME;
  };

  CommandResult run(const std::string& command, const json& args);
  json monitor() const;
  double scale() const;
  // The page hears every change of size or state, with the new inner size.
  void emit_resized();
  void begin_drag(const json& args, bool resize);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);

  GtkWindow* window_;
  std::string label_;
  EventSink& events_;
  Press last_press_;  // system drags start from the press that asked for them
  int last_width_ = 0;
  int last_height_ = 0;
  std::array<SignalConnection, 3> handlers_;  // carry `this`
};

}  // namespace brindle::shell
