#include "appshell/shell_app.hpp"

#include <future>
#include <thread>

#include <spdlog/spdlog.h>

#include "appshell/bridge.hpp"
#include "appshell/shell_plugins.hpp"

namespace appshell {

namespace {

constexpr size_t kPluginLaneWaiting = 256;

// How the page hears of a call that ended without an outcome before any command body could say.
Json shell_failure(std::string runtime_text) { return Json("command_failed:" + std::move(runtime_text)); }

}  // namespace

std::optional<PluginCommandName> parse_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCommandName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

ShellApp::ShellApp(Context context, Builder builder, Backends backends)
    : m_context(std::move(context)),
      m_builder(std::move(builder)),
      m_backends(std::move(backends)),
      m_core_plugins{event_plugin(), app_plugin()} {}

ShellApp::~ShellApp() {
  std::map<std::string, std::unique_ptr<WorkQueue>> lanes;
  std::shared_future<void> stopping;
  {
    std::lock_guard lock(m_lanes_mutex);
    stopping = m_work_stopped;
  }
  // A stop_work() that ran out of its time still uses this object: it ends first.
  if (stopping.valid()) stopping.wait();
  {
    std::lock_guard lock(m_lanes_mutex);
    lanes.swap(m_lanes);
  }
  lanes.clear();  // each lane runs what is queued, then stops
}

WorkQueue& ShellApp::lane_of(const std::string& plugin) {
  std::lock_guard lock(m_lanes_mutex);
  auto& lane = m_lanes[plugin];
  // One thread keeps the plugin's calls in order; a page that floods one plugin is refused past the
  // limit rather than queueing without end.
  if (!lane) {
    lane = std::make_unique<WorkQueue>(QueueLimits{
        .name = "the lane of plugin " + plugin, .threads = 1, .waiting = kPluginLaneWaiting, .drain_at_end = true});
    if (m_lanes_stopped) lane->stop();
  }
  return *lane;
}

bool ShellApp::stop_work(std::chrono::milliseconds bound) {
  std::shared_future<void> stopped;
  {
    std::lock_guard lock(m_lanes_mutex);
    if (!m_work_stopped.valid()) {
      m_lanes_stopped = true;
      std::vector<WorkQueue*> lanes;
      for (auto& [name, lane] : m_lanes) lanes.push_back(lane.get());
      std::promise<void> done;
      m_work_stopped = done.get_future().share();
      // On a thread of its own, so a job that does not end cannot hold the quit past `bound`.
      std::thread([this, lanes = std::move(lanes), done = std::move(done)]() mutable {
        for (WorkQueue* lane : lanes) lane->stop();  // a lane's work may still hand work to the pools
        runtime().stop();
        done.set_value();
      }).detach();
    }
    stopped = m_work_stopped;
  }
  return stopped.wait_for(bound) == std::future_status::ready;
}

std::shared_ptr<Window> ShellApp::window(const std::string& label) const {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second;
}

void ShellApp::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(m_mutex);
  m_windows[window->label()] = std::move(window);
}

void ShellApp::remove_window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  m_windows.erase(label);
}

size_t ShellApp::window_count() const {
  std::lock_guard lock(m_mutex);
  return m_windows.size();
}

void ShellApp::on_exit(std::function<void(int)> handler) {
  std::lock_guard lock(m_mutex);
  m_exit_handler = std::move(handler);
}

std::optional<int> ShellApp::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

void ShellApp::exit(int code) {
  std::function<void(int)> handler;
  {
    std::lock_guard lock(m_mutex);
    if (!m_exit_code) m_exit_code = code;
    handler = m_exit_handler;
  }
  if (handler) handler(code);
}

std::expected<void, std::string> ShellApp::init_plugins() {
  for (const auto& plugin : m_builder.plugins()) {
    if (!plugin.init) continue;
    if (auto done = plugin.init(*this); !done)
      return std::unexpected("plugin " + plugin.name + " failed to initialize: " + done.error());
  }
  return {};
}

std::expected<void, std::string> ShellApp::run_setup() {
  if (!m_builder.setup_hook()) return {};
  return m_builder.setup_hook()(*this);
}

void ShellApp::submit(const std::string& window_label, const std::string& page_url, std::string command, Json args,
                      Responder::Deliver deliver) {
  submit_with(window_label, page_url, std::move(command), std::move(args),
              std::make_shared<Responder>(std::move(deliver)));
}

void ShellApp::submit_text(const std::string& window_label, const std::string& page_url, std::string command, Json args,
                           Responder::DeliverText deliver) {
  submit_with(window_label, page_url, std::move(command), std::move(args), Responder::with_text(std::move(deliver)));
}

void ShellApp::submit_with(const std::string& window_label, const std::string& page_url, std::string command, Json args,
                           std::shared_ptr<Responder> responder) {
  auto invocation = std::make_shared<Invocation>();
  invocation->command = std::move(command);
  invocation->args = std::move(args);
  invocation->window_label = window_label;
  invocation->page_url = page_url;
  invocation->origin = origin_of(page_url).value_or("");
  invocation->responder = std::move(responder);
  invocation->app = this;
  auto route_guarded = [this, invocation] {
    try {
      route(*invocation);
    } catch (...) {
      const std::string text = panic_text(std::current_exception());
      spdlog::error("command {} failed: {}", invocation->command, text);
      invocation->responder->reject(shell_failure(text));
    }
  };
  // Own commands are routed right here, on the thread that delivered the request: the dispatcher runs
  // the quick ones within this call and hands those that wait on another process to the runtime, as
  // its table says. Plugin bodies may wait on other programs (a notification service, a browser
  // start), so they run on their plugin's lane; a name that no plugin has is refused right here.
  auto name = parse_plugin_command(invocation->command);
  if (name && find_plugin(name->plugin)) {
    lane_of(name->plugin).post(QueuedJob{.run = std::move(route_guarded), .refuse = [invocation](std::string text) {
                                           invocation->responder->reject(shell_failure(std::move(text)));
                                         }});
  } else {
    route_guarded();
  }
}

void ShellApp::route(Invocation& invocation) {
  auto& responder = *invocation.responder;
  if (auto name = parse_plugin_command(invocation.command)) {
    const GrantEntry* grant =
        find_grant(m_context.permissions, invocation.command, invocation.window_label, invocation.page_url);
    if (!grant) {
      responder.reject(Json(command_not_allowed(invocation.command)));
      return;
    }
    invocation.plugin = name->plugin;
    invocation.plugin_command = name->command;
    for (const ScopeRecord* scope :
         {command_scope(m_context.permissions, *grant), plugin_scope(m_context.permissions, name->plugin)}) {
      if (!scope) continue;
      invocation.scope_allow.insert(invocation.scope_allow.end(), scope->allow.begin(), scope->allow.end());
      invocation.scope_deny.insert(invocation.scope_deny.end(), scope->deny.begin(), scope->deny.end());
    }
    if (const Plugin* plugin = find_plugin(name->plugin); plugin && plugin->handler && plugin->handler(invocation))
      return;
    responder.reject(Json(command_not_found(invocation.command)));
    return;
  }
  // A "plugin:" name without its "|" is malformed, not an own command.
  if (invocation.command.starts_with("plugin:")) {
    responder.reject(Json(command_not_found(invocation.command)));
    return;
  }
  if (m_builder.handler() && m_builder.handler()(invocation)) return;
  responder.reject(Json(command_not_found(invocation.command)));
}

const Plugin* ShellApp::find_plugin(std::string_view name) const {
  for (const auto& plugin : m_builder.plugins())
    if (plugin.name == name) return &plugin;
  for (const auto& plugin : m_core_plugins)
    if (plugin.name == name) return &plugin;
  return nullptr;
}

CallOutcome ShellApp::call(const std::string& window_label, const std::string& page_url, std::string command,
                           Json args) {
  auto promise = std::make_shared<std::promise<CallOutcome>>();
  auto future = promise->get_future();
  submit(window_label, page_url, std::move(command), std::move(args), [promise](bool ok, Json value) {
    promise->set_value(CallOutcome{ok, std::move(value)});
  });
  return future.get();
}

}  // namespace appshell
