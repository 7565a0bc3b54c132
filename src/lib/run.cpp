#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "agent/rpc_client.hpp"
#include "appshell/gtk_app.hpp"
#include "appshell/shell_plugins.hpp"
#include "appshell/single_instance.hpp"
#include "calendar-mirror/commands.hpp"
#include "lib/deep_links.hpp"
#include "lib/invoke_handler.hpp"
#include "base/logging.hpp"
#include "lib/scheme_registration.hpp"
#include "lib/setup_hook.hpp"
#include "mobile-auth/commands.hpp"

namespace larkspan {

namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::cerr << text << std::endl;
  std::_Exit(101);
}

// The first start makes the scheme's links open this program (again after the program has moved).
std::expected<bool, std::string> register_own_scheme() {
  auto executable = own_executable();
  if (!executable) return std::unexpected(executable.error());
  return register_url_scheme(*executable);
}

void register_scheme_on_start() {
  auto registered = register_own_scheme();
  if (!registered) {
    logging::warn(logging::kAppTarget, "could not register the larkspan:// scheme: " + registered.error());
  } else if (*registered) {
    logging::info(logging::kAppTarget, "registered the larkspan:// scheme");
  }
}

// `larkspan --register-scheme`: registers the scheme and ends, without starting the program.
bool register_scheme_requested(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--register-scheme") return true;
  }
  return false;
}

// Keeps one running instance: the shell's single-instance plugin, which hands a later launch to the
// running instance and ends it there; the running instance forwards that launch's links.
appshell::Plugin single_instance(const std::vector<std::string>& args) {
  appshell::Plugin plugin = appshell::single_instance_plugin(
      [](appshell::App& app, appshell::Launch later) { forward_deep_links(app, later.args, later.cwd); },
      appshell::instance_paths("larkspan"), appshell::launch_of(args));
  plugin.init = [claim = std::move(plugin.init), args](appshell::App& app) -> std::expected<void, std::string> {
    if (auto claimed = claim(app); !claimed) return claimed;
    // This is the first instance. The links it was started with (a sign-in callback that started
    // the program) reach the page as forwarded links do, once the page listens for them.
    std::vector<std::string> links;
    for (size_t i = 1; i < args.size(); ++i) {
      if (auto link = is_app_deep_link(args[i])) links.push_back(std::move(*link));
    }
    if (!links.empty()) app.events().emit_when_listened(kDeepLinkEvent, appshell::Json(std::move(links)));
    register_scheme_on_start();
    return {};
  };
  return plugin;
}

// The context is constant tables turned into records in a short loop: the main thread builds it.
appshell::Context compiled_in_context() {
  try {
    return appshell::generated_context(appshell::embedded_assets());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to create the compiled-in context: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "failed to create the compiled-in context\n");
  }
  std::_Exit(101);
}

}  // namespace

appshell::Builder make_builder(const std::vector<std::string>& args) {
  appshell::Builder builder;
  builder.plugin(calendar_mirror::calendar_mirror_plugin())
      .plugin(mobile_auth::mobile_auth_plugin())
      .plugin(appshell::opener_plugin())
      .plugin(appshell::named_plugin("shell"))
      .plugin(appshell::named_plugin("fs"))
      .plugin(appshell::notification_plugin())
      .plugin(appshell::named_plugin("dialog"))
      .plugin(appshell::named_plugin("process"))
      .plugin(appshell::os_plugin())
      .plugin(appshell::named_plugin("http"))
      .plugin(appshell::deep_link_plugin())
      .plugin(single_instance(args));
  builder.invoke_handler(invoke_handler);
  builder.setup(setup_hook);
  return builder;
}

void app_run(const std::vector<std::string>& args) {
  if (register_scheme_requested(args)) {
    auto registered = register_own_scheme();
    if (!registered) {
      std::cerr << "larkspan: could not register the larkspan:// scheme: " << registered.error() << std::endl;
      std::exit(1);
    }
    std::cout << "larkspan: " << (user_applications_dir() / kSchemeDesktopId).string() << " handles larkspan:// links"
              << std::endl;
    std::exit(0);
  }
  appshell::Builder builder = make_builder(args);
  appshell::Context context = compiled_in_context();
  appshell::GtkRunOptions options;
  // A test switch of the shell, not a deep link: lets WebKitWebDriver drive the window.
  options.automation = appshell::automation_requested(args);
  // A page's call may be waiting for the daemon (up to half an hour for a followed process) or for its
  // start: the quit ends those waits instead of waiting them out.
  options.end_waits = [] { agent::end_agentd_calls(); };
  auto ran = appshell::run_gtk(std::move(context), std::move(builder), std::move(options));
  fatal("启动应用失败: " + (ran ? std::string("the event loop returned") : ran.error()));
}

}  // namespace larkspan
