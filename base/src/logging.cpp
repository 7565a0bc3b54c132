/*
 * Decides which log records appear and writes those that do to one spdlog sink. A text spec
 * becomes a list of directives, and install keeps that filter, the sink and a map of per-target
 * loggers in one process-wide state under g_mutex. A record passes a cheap atomic level check,
 * then the filter under the lock, and is written after the lock is released. spdlog's default
 * logger is swapped for one on the same sink, and uninstall_for_tests puts the previous one back.
 * Until install has run, log drops its records.
 */
#include "base/logging.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace larkspan::logging {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter keeps bytes above 0x7F from reaching std::tolower as negative
  // values, which would be undefined behaviour.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<Level> parse_level(std::string_view text) {
  static const std::map<std::string, Level, std::less<>> kLevels = {{"off", Level::Off},     {"error", Level::Error},
                                                                    {"warn", Level::Warn},   {"info", Level::Info},
                                                                    {"debug", Level::Debug}, {"trace", Level::Trace}};
  auto it = kLevels.find(lower(text));
  if (it == kLevels.end()) return std::nullopt;
  return it->second;
}

// Matches whole `::` segments, not bare prefixes: "a" covers "a" and "a::b" but not "ab", whose
// rest "b" does not start with "::".
bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;
  if (!target.starts_with(directive_target)) return false;
  return target.size() == directive_target.size() || target.substr(directive_target.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

// The installed logger: one spdlog logger per target, all writing to the same sink.
struct Installed {
  Filter filter;
  std::shared_ptr<spdlog::sinks::sink> sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> by_target;
  std::shared_ptr<spdlog::logger> previous_default;
};

// The most verbose level the filter shows for `target` (Off when it shows nothing).
Level level_for(const Filter& filter, std::string_view target) {
  // Goes from most to least verbose, so the first hit is the threshold: a filter of "warn" fails
  // at Trace, Debug and Info, then returns Warn.
  for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    if (filter.enabled(level, target)) return level;
  }
  return Level::Off;
}

std::mutex g_mutex;
std::unique_ptr<Installed> g_installed;  // guarded by g_mutex
// Checked before taking the lock, so records above every directive cost nothing.
std::atomic<int> g_max_level{static_cast<int>(Level::Off)};

}  // namespace

// The longest covering target decides alone, even when a shorter one would show more: under
// "info,a::b=error" an Info record for a::b is hidden. The comparisons rely on Level values
// growing with verbosity.
bool Filter::enabled(Level level, std::string_view target) const {
  if (level == Level::Off) return false;
  if (directives.empty()) return level <= Level::Error;
  const Directive* best = nullptr;
  for (const auto& directive : directives) {
    // Later directives for the same target override earlier ones.
    if (covers(directive.target, target) && (!best || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  // Without a covering directive nothing is shown, so a filter naming a single target silences the
  // others, errors included.
  return best && level <= best->level;
}

// An upper bound over all targets. It must be at least as verbose as whatever Filter::enabled can
// accept, or the atomic check would drop records before the filter is asked; hence Error for an
// empty list, as there.
Level Filter::max_level() const {
  if (directives.empty()) return Level::Error;
  Level max = Level::Off;
  for (const auto& directive : directives) max = std::max(max, directive.level);
  return max;
}

Filter parse_filter(std::string_view spec) {
  Filter filter;
  while (!spec.empty()) {
    auto comma = spec.find(',');
    std::string_view part = trim_ascii(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (part.empty()) continue;
    auto equals = part.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        filter.directives.push_back({"", *level});
      } else {
        filter.directives.push_back({std::string(part), Level::Trace});
      }
      continue;
    }
    std::string_view target = trim_ascii(part.substr(0, equals));
    auto level = parse_level(trim_ascii(part.substr(equals + 1)));
    // An unknown level drops the whole directive. If that leaves the list empty, the errors-only
    // rule applies.
    if (!level) continue;
    filter.directives.push_back({std::string(target), *level});
  }
  return filter;
}

Style parse_style(std::string_view value) {
  std::string text = lower(trim_ascii(value));
  if (text == "always") return Style::Always;
  if (text == "never") return Style::Never;
  return Style::Auto;
}

bool install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  std::lock_guard lock(g_mutex);
  if (g_installed) return false;
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n] %v",
                                                                  spdlog::pattern_time_type::utc));
  // The filter and the sink are still read here and for the shell logger, so they may be moved
  // into Installed only at the end.
  g_max_level.store(static_cast<int>(filter.max_level()));
  // The shell logs through spdlog's default logger: it gets the same sink, and the filter decides for
  // its target too, so its lines neither bypass the filter nor go to another stream.
  auto shell = std::make_shared<spdlog::logger>(std::string(kShellRuntimeTarget), sink);
  // Calls on the default logger do not pass through log(), so the filter's answer for this target
  // is condensed into a fixed spdlog threshold.
  shell->set_level(to_spdlog(level_for(filter, kShellRuntimeTarget)));
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::move(shell));
  g_installed = std::make_unique<Installed>(Installed{std::move(filter), std::move(sink), {}, std::move(previous)});
  return true;
}

bool install_console_logger() {
  const char* filter = std::getenv(kFilterVariable);
  const char* style = std::getenv(kStyleVariable);
  auto mode = spdlog::color_mode::automatic;
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  switch (parse_style(style ? style : "")) {
    case Style::Always: mode = spdlog::color_mode::always; break;
    case Style::Never: mode = spdlog::color_mode::never; break;
    case Style::Auto: break;
  }
  return install(parse_filter(filter ? filter : ""), std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode));
}

void uninstall_for_tests() {
  std::lock_guard lock(g_mutex);
  if (g_installed && g_installed->previous_default) spdlog::set_default_logger(g_installed->previous_default);
  g_installed.reset();
  g_max_level.store(static_cast<int>(Level::Off));
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(g_mutex);
  return g_installed && g_installed->filter.enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return;
  // This copy keeps the logger alive after the lock is released, even if uninstall_for_tests
  // clears the map in the meantime.
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(g_mutex);
    if (!g_installed || !g_installed->filter.enabled(level, target)) return;
    auto it = g_installed->by_target.find(target);
    if (it == g_installed->by_target.end()) {
      auto created = std::make_shared<spdlog::logger>(std::string(target), g_installed->sink);
      // The filter has already decided, so the logger must let everything through; spdlog's
      // initial threshold of info would drop Debug and Trace records.
      created->set_level(spdlog::level::trace);
      it = g_installed->by_target.emplace(std::string(target), std::move(created)).first;
    }
    logger = it->second;
  }
  logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace larkspan::logging
