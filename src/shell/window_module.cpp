/*
 * Carries out the page's window commands as GTK calls on one window and tells the page when its
 * size or state changes. handle passes each call to run and gives the result, a value or an error,
 * to the call's reply. Signal handlers work beside that: one keeps the latest button press, from
 * which begin_drag later starts a system move or resize, and the other two lead to emit_resized.
 * GTK measures in logical pixels, so geometry is multiplied by a scale factor before it goes to
 * the page.
 */
#include "shell/window_module.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace brindle::shell {
namespace {

json position(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// The match is exact and case-sensitive: "North" finds an edge, "north" gives none.
std::optional<GdkWindowEdge> edge_named(const std::string& name) {
  static constexpr std::pair<std::string_view, GdkWindowEdge> edges[] = {
      {"North", GDK_WINDOW_EDGE_NORTH},
      {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},
      {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
      {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  for (auto [edge_name, edge] : edges) {
    if (edge_name == name) return edge;
  }
  return std::nullopt;
}

// GDK describes monitors in logical pixels. At scale 2 a monitor at x 1920 with width 1280 becomes
// x 3840, width 2560.
json rectangle(const GdkRectangle& r, int scale) {
  return {{"position", position(r.x * scale, r.y * scale)},
          {"size", size(r.width * scale, r.height * scale)}};
}

}  // namespace

// The handlers receive a bare `this`, so the module must stay at the same address while they are
// connected.
WindowModule::WindowModule(GtkWindow* window, GtkWidget* view, std::string label, EventSink& events)
    : window_(window), label_(std::move(label)), events_(events) {
  handlers_[0] = SignalConnection(view, "button-press-event", G_CALLBACK(on_press), this);
  handlers_[1] = SignalConnection(window, "configure-event", G_CALLBACK(on_configure), this);
  // A state change is reported even when the size stays the same. The swapped connection passes
  // the module as the first argument, so the lambda needs no cast.
  handlers_[2] = SignalConnection(window, "window-state-event", G_CALLBACK(+[](WindowModule* self) {
                                    self->emit_resized();
                                    return FALSE;
                                  }),
                                  this, G_CONNECT_SWAPPED);
}

gboolean WindowModule::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // The drag command reaches run without the GDK event, yet the window manager wants the button,
  // root position and time of the press, so they are kept here.
  static_cast<WindowModule*>(self)->last_press_ = {event->button, static_cast<gint>(event->x_root),
                                                   static_cast<gint>(event->y_root), event->time};
  // FALSE lets the press travel on to the view's own handling; TRUE would swallow the page's
  // clicks.
  return FALSE;
}

gboolean WindowModule::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* module = static_cast<WindowModule*>(self);
  // GTK also sends configure-event when the window only moves; comparing with the last size keeps
  // those moves from being emitted.
  if (event->width != module->last_width_ || event->height != module->last_height_) {
    module->last_width_ = event->width;
    module->last_height_ = event->height;
    module->emit_resized();
  }
  return FALSE;
}

void WindowModule::emit_resized() {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  double factor = scale();
  events_.emit(kWindowResized,
               size(static_cast<int>(width * factor), static_cast<int>(height * factor)));
}

double WindowModule::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

json WindowModule::monitor() const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // An unrealized widget has no GdkWindow yet, and the page then gets null instead of a monitor.
  if (!gdk_window) return nullptr;
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (!monitor) return nullptr;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  json area = rectangle(geometry, scale);
  // The model may be null, and a JSON string cannot be built from a null pointer.
  return {{"name", model ? json(model) : json(nullptr)},
          {"scaleFactor", scale},
          {"position", area["position"]},
          {"size", area["size"]},
          {"workArea", rectangle(work_area, scale)}};
}

void WindowModule::begin_drag(const json& args, bool resize) {
  const Press& press = last_press_;
  if (!resize) {
    gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), press.root_x, press.root_y,
                               press.time);
    return;
  }
  auto edge = edge_named(string_arg(args, "value"));
  // run turns down unknown edge names before it calls this, so the fallback only keeps the
  // optional from being read empty.
  gtk_window_begin_resize_drag(window_, edge.value_or(GDK_WINDOW_EDGE_NORTH),
                               static_cast<gint>(press.button), press.root_x, press.root_y,
                               press.time);
}

CommandResult WindowModule::run(const std::string& command, const json& args) {
  const double factor = scale();
  auto physical = [&](int value) { return static_cast<int>(std::lround(value * factor)); };

  // Answered ahead of the label check, so this command works whatever label the page sent, or with
  // none.
  if (command == "current_monitor") return monitor();
  if (string_arg(args, "label") != label_) return std::unexpected(json("window not found"));

  // gboolean is an int; without the cast the page would get 1 or 0 instead of true or false.
  if (command == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(window_)));
  if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    gtk_window_is_maximized(window_) ? gtk_window_unmaximize(window_)
                                     : gtk_window_maximize(window_);
    return json(nullptr);
  }
  // The comma runs the GTK call first and then yields null, the answer of a command with nothing
  // to report.
  if (command == "maximize") return gtk_window_maximize(window_), json(nullptr);
  if (command == "unmaximize") return gtk_window_unmaximize(window_), json(nullptr);
  if (command == "minimize") return gtk_window_iconify(window_), json(nullptr);
  // Asks for a close as the window manager's close button would, so a delete-event handler can
  // still refuse it.
  if (command == "close") return gtk_window_close(window_), json(nullptr);
  if (command == "start_dragging") return begin_drag(args, false), json(nullptr);
  if (command == "start_resize_dragging") {
    if (!edge_named(string_arg(args, "value")))
      return std::unexpected(json("unknown resize direction"));
    return begin_drag(args, true), json(nullptr);
  }
  if (command == "scale_factor") return json(factor);
  if (command == "outer_position" || command == "outer_size") {
    // Zeroed first, so a window not yet realized answers with zeros rather than stray memory.
    GdkRectangle frame{};
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_)))
      gdk_window_get_frame_extents(gdk_window, &frame);
    return command == "outer_position" ? position(physical(frame.x), physical(frame.y))
                                       : size(physical(frame.width), physical(frame.height));
  }
  if (command == "inner_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    return size(physical(width), physical(height));
  }
  // The command arrives without its prefix, so the full name is put together again for the
  // message.
  return std::unexpected(json(not_available("plugin:window|" + command)));
}

void WindowModule::handle(ShellCall call) { call.reply(run(call.command, call.args)); }

}  // namespace brindle::shell
