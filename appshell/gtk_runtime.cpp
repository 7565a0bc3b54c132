// The runtime whose main thread is the one running the default GLib main context.
#include <future>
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

class GtkRuntime final : public Runtime {
 public:
  explicit GtkRuntime(unsigned workers) : m_pools(workers), m_main_id(std::this_thread::get_id()) {}

  void spawn(std::function<void()> task) override { m_pools.spawn(std::move(task)); }
  void spawn_blocking(std::function<void()> work,
                      std::function<void(std::expected<void, std::string>)> then) override {
    m_pools.spawn_blocking(std::move(work), std::move(then));
  }
  void post_to_main(std::function<void()> fn) override {
    if (on_main_thread()) {
      fn();
      return;
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)),
                               free_fn);
  }
  void call_on_main(std::function<void()> fn) override {
    if (on_main_thread()) {
      fn();
      return;
    }
    std::promise<void> done;
    post_to_main([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == m_main_id; }

 private:
  WorkerPools m_pools;
  std::thread::id m_main_id;
};

}  // namespace

std::unique_ptr<Runtime> make_gtk_runtime(unsigned workers) { return std::make_unique<GtkRuntime>(workers); }

}  // namespace appshell
