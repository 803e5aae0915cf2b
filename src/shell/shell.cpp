#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/folders.hpp"
#include "platform/main_thread.hpp"
#include "shell/app_module.hpp"
#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/webkit_handle.hpp"
#include "shell/window_module.hpp"

namespace brindle::shell {

extern const std::string_view kIpcScript;

// What the running app owns, and also the AppHandle that the setup hook receives. The hub, the
// modules and the bridge are optionals because they need the window and the view, which run()
// makes later. Members are destroyed in reverse order, so the bridge goes before the modules and
// plugins added to it.
struct ShellApp::Parts final : AppHandle {
  AppContext context;
  std::vector<std::unique_ptr<ShellPlugin>> plugins;
  SetupHook setup;
  CommandHandler commands;
  bool automation = false;
  std::optional<std::string> user_agent;
  GObjectPtr<WebKitWebContext> web_context;

  // Made by run(), in this order.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<EventHub> events_hub;
  std::optional<AppModule> app_module;
  std::optional<WindowModule> window_module;
  std::optional<Bridge> bridge;

  // Needs the hub to be there: run() calls connect_modules() before the setup hook, so the hook
  // may use it.
  EventSink& events() override { return *events_hub; }
};

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string key = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> bytes;
  if (is_app_address(uri)) bytes = context.assets->get(key);

  int status = bytes ? 200 : 404;
  // The decoded text becomes the stream's bytes as it is, with no second copy.
  auto body = bytes_of(bytes ? std::move(*bytes) : std::string("Not Found"));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));

  // The length given is the body's size in bytes, so a missing asset answers with 9, the length of
  // "Not Found".
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        status == 200 ? "OK" : "Not Found");
  // Moving the text out emptied the string but left the optional engaged, so `bytes` still tells a
  // found asset from a missing one.
  webkit_uri_scheme_response_set_content_type(
      response.get(), bytes ? std::string(content_type_for(key)).c_str() : "text/plain");
  // Only HTML documents carry the policy header. It is put together for each one from the
  // configured page policy and the hashes kept under its key.
  if (status == 200 && content_type_for(key) == "text/html") {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    auto hashes = context.assets->csp_hashes(key);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                document_policy(context.config.page_policy, hashes).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The web view stays on the app's own origin and opens no windows; links leave through open_link.
gboolean keep_on_app_origin(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision to WebKit's default handling, while TRUE at the end says that it has
  // been made here. A request for a new window skips the address test below, so it is refused even
  // for an address of the app.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_app_address(uri)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Refuses whatever permission the page asks WebKit for; TRUE marks the request as handled, so no
// default handler runs after it.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// An icon that is empty or cannot be decoded is passed over without an error, and the start goes
// on.
void set_window_icon(GtkWindow* window, std::span<const unsigned char> png) {
  if (png.empty()) return;
  // Named, the format is not guessed: guessing reads the desktop's whole MIME database.
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  bool loaded = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closing ends the decoding, so the image is complete only after it. The close comes first in
  // the expression so that it runs even after a failed write, and that failure still counts when
  // the close succeeds.
  loaded = gdk_pixbuf_loader_close(loader.get(), nullptr) && loaded;
  if (GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr)
    gtk_window_set_icon(window, icon);
}

GtkWidget* create_window(const WindowSetup& setup) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, setup.title.c_str());
  gtk_window_set_decorated(gtk_window, setup.decorations);
  gtk_window_set_default_size(gtk_window, setup.width, setup.height);
  GdkGeometry limits{};
  limits.min_width = setup.min_width;
  limits.min_height = setup.min_height;
  // The flag names the fields of `limits` to be read; the others stay zero and are ignored.
  gtk_window_set_geometry_hints(gtk_window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (setup.centred) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(gtk_window, TRUE);
  return window;
}

// Returns a manager whose reference the caller takes over, as run() does with adopt(). The IPC
// script is added ahead of the plugins' scripts, which follow in the order the plugins were
// registered.
WebKitUserContentManager* content_with_scripts(
    const std::vector<std::unique_ptr<ShellPlugin>>& plugins) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto inject = [&](std::string_view source) {
    if (source.empty()) return;
    // Copied because WebKit wants a null-terminated string, which a string_view does not promise.
    std::string text(source);
    const char* allowed[] = {"brindle://*/*", nullptr};
    auto script = UserScriptPtr::adopt(
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr));
    // The manager takes its own reference, so `script` may drop its one at the end of the lambda.
    webkit_user_content_manager_add_script(content, script.get());
  };
  inject(kIpcScript);
  for (const auto& plugin : plugins) inject(plugin->page_script());
  return content;
}

}  // namespace

// The order of these calls is kept: plugins have their scripts injected, are attached and join the
// bridge in it.
ShellBuilder& ShellBuilder::plugin(std::unique_ptr<ShellPlugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::commands(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

// With no agent given, the view keeps WebKit's own.
ShellBuilder& ShellBuilder::user_agent(std::optional<std::string> agent) {
  user_agent_ = std::move(agent);
  return *this;
}

// Consumes the builder, whose plugins and hooks are moved into the app. No window is made yet;
// that waits for run().
std::expected<std::unique_ptr<ShellApp>, std::string> ShellBuilder::build(AppContext context) && {
  // gtk_init_check reports a missing display, where gtk_init would end the process, so the caller
  // can print the reason itself.
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("failed to initialize GTK: cannot open display"));

  auto parts = std::make_unique<ShellApp::Parts>();
  parts->context = std::move(context);
  parts->plugins = std::move(plugins_);
  parts->setup = std::move(setup_);
  parts->commands = std::move(commands_);
  parts->automation = automation_;
  parts->user_agent = std::move(user_agent_);

  std::filesystem::path data = webview_data_folder(parts->context.config.identifier);
  // The cache goes in a "cache" folder inside the data folder, so both stay under the one path
  // chosen for this identifier.
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                   "base-cache-directory", (data / "cache").c_str(), nullptr)));
  parts->web_context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitWebContext* web_context = parts->web_context.get();

  // serve_asset keeps the address of the context inside Parts. Parts stays where it is on the
  // heap, as only the unique_ptr to it moves into ShellApp, so the address holds.
  webkit_web_context_register_uri_scheme(web_context, "brindle", serve_asset, &parts->context,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // WebKit has to be told how to treat a custom scheme: as secure, its loads do not count as mixed
  // content, and as CORS-enabled, it accepts CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, "brindle");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "brindle");
  if (automation_) webkit_web_context_set_automation_allowed(web_context, TRUE);
  return std::make_unique<ShellApp>(std::move(parts));
}

ShellApp::ShellApp(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here, where Parts is a complete type, as the unique_ptr needs that to destroy it.
ShellApp::~ShellApp() = default;

namespace {

// The web view of the window, held to the app's origin, with the shell's page scripts.
WebKitWebView* create_web_view(ShellApp::Parts& p, WebKitUserContentManager* content) {
  // These properties can be set only at construction, hence g_object_new. The view comes back with
  // a floating reference, which the window takes over when run() adds the view to it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            p.web_context.get(), "user-content-manager", content,
                                            "is-controlled-by-automation", p.automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (p.user_agent) webkit_settings_set_user_agent(settings, p.user_agent->c_str());
  // Painted on the processor, without the GL compositor: the GL rasteriser's caches for the
  // page's blurred glow and shadows, its glyph atlases and the compositor's buffers cost the web
  // process some 170 MiB on the sign-in screen (250 against 75), and the screens look the same.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(keep_on_app_origin), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  if (p.automation) {
    // WebKitWebDriver drives this one web view instead of making its own.
    g_signal_connect(
        p.web_context.get(), "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
          // Connected swapped, the handler gets the view as its first argument, and returns it as
          // the answer to the session's request for a view.
          g_signal_connect_swapped(
              session, "create-web-view",
              G_CALLBACK(+[](gpointer v) { return static_cast<WebKitWebView*>(v); }), view);
        }),
        view);
  }
  return view;
}

// The bridge, with the shell's own modules and the plugins behind it.
void connect_modules(ShellApp::Parts& p, WebKitUserContentManager* content) {
  const WindowSetup& setup = p.context.config.window;
  // The hub is made first because the window module is given a reference to it.
  p.events_hub.emplace(p.view, setup.label);
  p.app_module.emplace(p.context.config);
  p.window_module.emplace(GTK_WINDOW(p.window), GTK_WIDGET(p.view), setup.label, *p.events_hub);
  p.bridge.emplace(p.view, content, p.context.capability, setup.label, p.commands);
  p.bridge->add_module(*p.events_hub);
  p.bridge->add_module(*p.app_module);
  p.bridge->add_module(*p.window_module);
  for (auto& plugin : p.plugins) {
    // Attached before it joins the bridge, so a plugin that needs the window, such as the
    // dialog's, has it before its first call.
    plugin->attach(GTK_WINDOW(p.window));
    p.bridge->add_module(*plugin);
  }
}

}  // namespace

int ShellApp::run() {
  // The thread that calls run() counts as the main one from here on; it is also the one that runs
  // gtk_main() below.
  mark_main_thread();
  Parts& p = *parts_;
  const WindowSetup& setup = p.context.config.window;

  p.window = create_window(setup);
  // Held until run() returns, past the end of the main loop, as the view and the bridge are both
  // given the raw pointer.
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(content_with_scripts(p.plugins));
  p.view = create_web_view(p, content.get());
  gtk_container_add(GTK_CONTAINER(p.window), GTK_WIDGET(p.view));
  connect_modules(p, content.get());

  // Destroying the window ends gtk_main(), and with that run() returns 0.
  g_signal_connect(p.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The page's own window.close(), or an automation session ending, closes the window.
  g_signal_connect_swapped(p.view, "close", G_CALLBACK(gtk_widget_destroy), p.window);
  // The web process starts on the load, and boots while the window maps and the setup hook
  // runs here: the page's files and commands are answered from the loop below, so none
  // reaches the application before its setup.
  webkit_web_view_load_uri(p.view, (std::string(kAppOrigin) + "/" + setup.address).c_str());
  gtk_widget_show_all(p.window);
  gtk_window_present(GTK_WINDOW(p.window));
  set_window_icon(GTK_WINDOW(p.window), p.context.window_icon_png);

  if (p.setup) {
    // On failure the loop is never entered, so the page load begun above gets no answers and the
    // process ends with this code.
    if (auto ready = p.setup(p); !ready) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   ready.error().c_str());
      return 101;
    }
  }
  gtk_main();
  return 0;
}

// Does nothing before run() has made the window.
void ShellApp::present() {
  if (parts_->window) gtk_window_present(GTK_WINDOW(parts_->window));
}

}  // namespace brindle::shell
