// The runtime whose main thread is the one running the default GLib main context.
#include <thread>

#include <glib.h>

#include "appshell/runtime.hpp"
#include "appshell/runtime_pools.hpp"

namespace appshell {

namespace {

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class GtkRuntime final : public PooledRuntime {
 public:
  explicit GtkRuntime(const PoolSizes& sizes) : PooledRuntime(sizes), m_main_id(std::this_thread::get_id()) {}
  bool on_main_thread() const override { return std::this_thread::get_id() == m_main_id; }

 private:
  void enqueue_on_main(std::function<void()> fn) override {
    // Always a source for the loop to run, never a call made here: a context that no thread holds (the
    // loop not yet running, or ended because the program quits) would otherwise have GLib run `fn`, GTK
    // calls and all, on this pool thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), free_fn);
  }

  std::thread::id m_main_id;
};

}  // namespace

std::unique_ptr<Runtime> make_gtk_runtime(const PoolSizes& sizes) { return std::make_unique<GtkRuntime>(sizes); }

}  // namespace appshell
