// Test helper: environment variables set for one scope.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkspan::testing {

// Sets (or, with nothing, removes) environment variables for the scope and restores them after.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) save_and_set(name, value);
  }
  // One variable: `ScopedEnv home("HOME", "/tmp/x")`.
  ScopedEnv(const char* name, const std::optional<std::string>& value) { save_and_set(name, value); }
  ~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) set(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void save_and_set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    set(name, value);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// No locale variable at all: the system reports no language.
inline ScopedEnv no_system_locale() {
  return ScopedEnv{
      {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}};
}

}  // namespace larkspan::testing
