// The concrete application: owns the context, the platform pieces, the plugins and the windows,
// and routes bridge calls to own commands or to plugins.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/builder.hpp"
#include "appshell/events.hpp"
#include "appshell/work_queue.hpp"

namespace appshell {

// The platform pieces an application runs on (GTK ones in the program, headless ones in tests).
struct Backends {
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<TrayHost> trays;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Opener> opener;
};

struct CallOutcome {
  bool ok = false;
  Json value;
};

class ShellApp final : public App {
 public:
  ShellApp(Context context, Builder builder, Backends backends);
  ~ShellApp() override;

  const Context& context() const override { return m_context; }
  StateStore& state() override { return m_state; }
  EventBus& events() override { return m_events; }
  Runtime& runtime() override { return *m_backends.runtime; }
  TrayHost& trays() override { return *m_backends.trays; }
  Notifier& notifier() override { return *m_backends.notifier; }
  Opener& opener() override { return *m_backends.opener; }
  std::shared_ptr<Window> window(const std::string& label) const override;
  void exit(int code) override;

  EventHub& event_hub() { return m_events; }
  const std::vector<Plugin>& plugins() const { return m_builder.plugins(); }  // as registered

  // Runs each plugin's build step in registration order; the first failure stops.
  std::expected<void, std::string> init_plugins();
  // Runs the setup hook (after the configured windows exist).
  std::expected<void, std::string> run_setup();

  void add_window(std::shared_ptr<Window> window);
  void remove_window(const std::string& label);
  size_t window_count() const;

  // The program is quitting: the plugins' lanes run what is queued and stop, then the runtime's pools
  // stop (Runtime::stop); waits for that at most `bound`. False when work was still under way then: the
  // stop goes on on a thread of its own (a later call waits for the same stop, and so does the
  // destructor), and the process must end without tearing anything down.
  bool stop_work(std::chrono::milliseconds bound);

  // What exit() does: the GTK loop quits; tests record the code.
  void on_exit(std::function<void(int)> handler);
  std::optional<int> exit_code() const;

  // A call that passed the page checks (trusted origin, secret). Own commands go to the invoke handler
  // within this call, on the calling thread (the handler decides what runs there and what waits on the
  // runtime); "plugin:" commands are queued on their plugin's lane (one thread per plugin, so a plugin's
  // calls keep their order and never wait behind another plugin's) and routed there through the
  // permission table to their plugin. `deliver` gets the one answer, on whatever thread produced it.
  void submit(const std::string& window_label, const std::string& page_url, std::string command, Json args,
              Responder::Deliver deliver);
  // The same, with the answer as JSON text (what the page gets).
  void submit_text(const std::string& window_label, const std::string& page_url, std::string command, Json args,
                   Responder::DeliverText deliver);

  // submit() and wait for the answer (tests; never from the main thread of a GTK run).
  CallOutcome call(const std::string& window_label, const std::string& page_url, std::string command,
                   Json args = Json::object());

 private:
  void submit_with(const std::string& window_label, const std::string& page_url, std::string command, Json args,
                   std::shared_ptr<Responder> responder);
  void route(Invocation& invocation);
  const Plugin* find_plugin(std::string_view name) const;  // registered ones, then the core's
  WorkQueue& lane_of(const std::string& plugin);           // made on the plugin's first call

  Context m_context;
  Builder m_builder;
  Backends m_backends;
  StateStore m_state;
  EventHub m_events;
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<Window>> m_windows;
  std::function<void(int)> m_exit_handler;
  std::optional<int> m_exit_code;
  std::vector<Plugin> m_core_plugins;  // event, app: part of every shell
  // The plugins' lanes, by plugin name (registered plugins only, so their number is bounded); last
  // member: they stop first, while the rest still stands.
  std::mutex m_lanes_mutex;
  std::map<std::string, std::unique_ptr<WorkQueue>> m_lanes;
  bool m_lanes_stopped = false;             // a lane made after stop_work() takes no work
  std::shared_future<void> m_work_stopped;  // set once stop_work() has started the stop
};

}  // namespace appshell
