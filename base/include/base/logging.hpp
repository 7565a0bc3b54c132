// A levelled logging facade over one console logger. Records carry a level, a target (the module path
// that logs) and a message; the filter and the colour style come from the environment.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace larkspan::logging {

// Ordered by verbosity: a directive enables its level and everything less verbose.
enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kAppTarget = "vantel_app_native_lib";
inline constexpr std::string_view kShellTarget = "vantel_app_native_lib::shell";
// The window shell's own lines (assets, web process, failed jobs), logged through spdlog's default logger.
inline constexpr std::string_view kShellRuntimeTarget = "appshell";

// Filter: comma-separated directives, each "LEVEL" (every target), "TARGET=LEVEL" or a bare "TARGET"
// (every level of it); a target also covers its sub-modules ("a" covers "a::b"). Unknown levels are
// skipped. Example: "warn,vantel_app_native_lib::shell=debug".
inline constexpr const char* kFilterVariable = "LARKSPAN_LOG";
// Style: "always" forces colour, "never" turns it off, anything else leaves it automatic.
inline constexpr const char* kStyleVariable = "LARKSPAN_LOG_STYLE";

struct Directive {
  std::string target;  // empty: every target
  Level level = Level::Off;
};

struct Filter {
  std::vector<Directive> directives;

  // The most specific directive for `target` decides; with no directive at all only errors pass,
  // and a target that no directive covers logs nothing.
  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive enables (Error when there is none).
  Level max_level() const;
};

Filter parse_filter(std::string_view spec);

enum class Style { Auto, Always, Never };
Style parse_style(std::string_view value);

// Installs the console logger (standard error) configured from kFilterVariable and kStyleVariable.
// When a logger is already installed the new one is dropped: returns false, which is not an error.
bool install_console_logger();

// Installs a logger writing to `sink`; false (and nothing changes) when one is already installed.
bool install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink);

// Removes the installed logger, so a test can install its own.
void uninstall_for_tests();

bool enabled(Level level, std::string_view target);
void log(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { log(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { log(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { log(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { log(Level::Debug, target, message); }

}  // namespace larkspan::logging
