// Running the application on GTK and WebKit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "appshell/builder.hpp"
#include "appshell/context.hpp"

namespace appshell {

struct GtkRunOptions {
  bool automation = false;                                  // let WebKitWebDriver drive the window
  std::function<void(const std::string&)> on_setup_failed;  // sees the fatal text before the process ends
  // Runs once the loop has ended (the program quits), before the pools are stopped: ends the waits their
  // work may be blocked in (calls to a peer), so the pools stop at once.
  std::function<void()> end_waits;
};

// Initialises GTK, builds the application (plugin build steps; a failure is returned), then runs the
// loop: when it is ready the configured windows are created and the setup hook runs (a failure there
// ends the process with "Failed to setup app: <error>"). When the loop ends the process ends with the
// loop's exit code: it returns only with a failure to build. Quitting (SIGTERM, SIGHUP, SIGINT, the tray,
// the last window) lets the pages end what they hold, then ends the waits (`end_waits`), stops the
// plugins' lanes and the pools for a bounded moment, flushes the log and ends the process without
// running the destructors of statics, which work still under way might use.
std::expected<void, std::string> run_gtk(Context context, Builder builder, GtkRunOptions options);

// Whether this run is driven by WebKitWebDriver: the argument "--automation" or LARKSPAN_AUTOMATION=1.
bool automation_requested(const std::vector<std::string>& arguments);

}  // namespace appshell
