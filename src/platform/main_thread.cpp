#include "platform/main_thread.hpp"

#include <glib.h>

#include "platform/glib_handle.hpp"

#include <atomic>
#include <thread>

namespace brindle {
namespace {

std::atomic<std::thread::id> main_thread_id;

using Task = std::function<void()>;

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id.load(); }

}  // namespace

bool runs_main_loop() { return g_main_context_is_owner(g_main_context_default()); }

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

void post_to_main(Task task) {
  if (on_main_thread()) return task();
  // g_main_context_invoke would run the task right here whenever no thread owns the main
  // context (before the loop starts and after it ends), so the source is always queued.
  auto source = SourcePtr::adopt(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  g_source_attach(source.get(), nullptr);
}

}  // namespace brindle
