/*
 * Serves the page's "open" command with a native GTK file or folder chooser. The options set its
 * mode, title, starting place and filters, and the call then returns while the dialog is still
 * showing. The reply waits in a record tied to the dialog's response signal, whose handler sends
 * the chosen paths, or null when the user cancels.
 */
#include "shell/dialog_plugin.hpp"

#include <memory>

#include "platform/glib_handle.hpp"

namespace brindle::shell {
namespace {

// A missing key or a value that is not a boolean counts as false, so the string "true" does not
// set a flag.
bool flag(const json& options, const char* key) {
  auto found = options.find(key);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const json& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, string_arg(entry, "name").c_str());
    if (auto extensions = entry.find("extensions");
        extensions != entry.end() && extensions->is_array()) {
      for (const json& extension : *extensions) {
        if (extension.is_string())
          gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
      }
    }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// For /a and /b the result is ["/a","/b"] with `multiple`, and "/a" without it; no usable file
// gives null, the same as a cancelled dialog.
json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  CharsListHandle files(gtk_file_chooser_get_filenames(chooser));
  json paths = json::array();
  for (GSList* item = files.get(); item; item = item->next)
    paths.push_back(static_cast<const char*>(item->data));
  if (paths.empty()) return nullptr;
  return multiple ? paths : paths[0];
}

}  // namespace

void DialogPlugin::handle(ShellCall call) {
  if (call.command != "open") return call.reply(std::unexpected(json(not_available(call.name))));

  const json options = call.args.contains("options") && call.args["options"].is_object()
                           ? call.args["options"]
                           : json::object();
  bool directory = flag(options, "directory");
  bool multiple = flag(options, "multiple");
  // A preset answer is returned before any GTK object is made, in the shape a real choice would
  // have.
  if (answer_) return call.reply(multiple ? json::array({*answer_}) : json(*answer_));
  std::string title = string_arg(options, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent_,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // An existing folder is opened itself; another path is taken as a file to preselect, unless
  // folders are being chosen.
  if (std::string start = string_arg(options, "defaultPath"); !start.empty()) {
    directory || g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)
        ? gtk_file_chooser_set_current_folder(chooser, start.c_str())
        : gtk_file_chooser_set_filename(chooser, start.c_str());
  }
  add_filters(chooser, options);

  // The record owns the dialog while the dialog's signal closure owns the record. This cycle keeps
  // both alive after `handle` returns, until the response handler breaks it.
  struct Pending {
    GObjectPtr<GtkFileChooserNative> dialog;
    Reply reply;
    bool multiple;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // The last reference: the dialog, and with it `pending`, goes once this returns.
        auto dialog = std::move(pending->dialog);
        json chosen = response == GTK_RESPONSE_ACCEPT
                          ? chosen_paths(GTK_FILE_CHOOSER(native), pending->multiple)
                          : json(nullptr);
        pending->reply(chosen);
      }),
      new Pending{GObjectPtr<GtkFileChooserNative>::adopt(dialog), std::move(call.reply), multiple},
      +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace brindle::shell
