// Test helpers: a fresh agent home named by LARKSPAN_HOME for the life of a test, and the environment
// helper of the base layer's tests. Header-only, so nothing of it reaches the program.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/testing/scoped_env.hpp"

namespace larkspan::agent::testing {

using larkspan::testing::ScopedEnv;

inline std::filesystem::path make_temp_dir(std::string_view prefix = "larkspan-test-") {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A temporary folder used as the agent home (LARKSPAN_HOME) until the end of the scope.
class TempAgentHome {
 public:
  TempAgentHome() : path_(make_temp_dir()), env_("LARKSPAN_HOME", path_.string()) {}
  TempAgentHome(const TempAgentHome&) = delete;
  TempAgentHome& operator=(const TempAgentHome&) = delete;
  ~TempAgentHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  void write(std::string_view name, std::string_view text) const { write_file(path_ / name, text); }
  // runtime.json naming a daemon at `port` with `token`.
  void write_runtime(uint16_t port, std::string_view token = "test-token") const {
    write("runtime.json", "{\"port\":" + std::to_string(port) + ",\"token\":\"" + std::string(token) + "\"}");
  }

 private:
  std::filesystem::path path_;
  ScopedEnv env_;
};

}  // namespace larkspan::agent::testing
