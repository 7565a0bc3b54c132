#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "appshell/gtk_app.hpp"
#include "appshell/shell_plugins.hpp"
#include "appshell/single_instance.hpp"
#include "calendar-mirror/src/commands.hpp"
#include "lib/deep_links.hpp"
#include "lib/invoke_handler.hpp"
#include "lib/setup_hook.hpp"
#include "mobile-auth/src/commands.hpp"

namespace larkspan {

namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text) {
  std::cerr << text << std::endl;
  std::_Exit(101);
}

// Plugin 12: keeps one running instance. A later launch hands its arguments and working folder to the
// running instance while the application is built, and ends there with code 0.
appshell::Plugin single_instance_plugin() {
  auto guard = std::make_shared<std::unique_ptr<appshell::InstanceGuard>>();
  return appshell::Plugin{
      "single-instance", nullptr, [guard](appshell::App& app) -> std::expected<void, std::string> {
        // single-instance call site: the check, and the callback forward_deep_links for later launches.
        *guard = appshell::ensure_single_instance(appshell::instance_paths("larkspan"), appshell::current_launch());
        (*guard)->listen(app.runtime(), [&app](appshell::Launch launch) {
          forward_deep_links(app, launch.args, launch.cwd);
        });
        return {};
      }};
}

struct ContextJob {
  std::optional<appshell::Context> context;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = appshell::generated_context(appshell::embedded_assets());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to create the compiled-in context: %s\n", e.what());
    std::_Exit(101);
  } catch (...) {
    std::fprintf(stderr, "failed to create the compiled-in context\n");
    std::_Exit(101);
  }
  return nullptr;
}

// The generated construction routine is one long function with a large frame: it gets a thread with an
// 8 MiB stack, which the main thread waits for at once.
appshell::Context context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_join(thread, nullptr);
  if (!job.context) fatal("failed to create the compiled-in context");
  return std::move(*job.context);
}

}  // namespace

appshell::Builder make_builder() {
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
      .plugin(single_instance_plugin());
  builder.invoke_handler(invoke_handler);
  builder.setup(setup_hook);
  return builder;
}

void app_run() {
  appshell::Builder builder = make_builder();
  appshell::Context context = context_on_big_stack();
  appshell::GtkRunOptions options;
  // A test switch of the shell, not a deep link: lets WebKitWebDriver drive the window.
  options.automation = appshell::automation_requested(appshell::process_arguments());
  auto ran = appshell::run_gtk(std::move(context), std::move(builder), std::move(options));
  fatal("启动应用失败: " + (ran ? std::string("the event loop returned") : ran.error()));
}

}  // namespace larkspan
