#include "appshell/painting.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace appshell {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one scope and puts the previous value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// A device folder holding empty files of the given names.
class DeviceDir {
 public:
  explicit DeviceDir(const std::vector<std::string>& nodes) {
    std::string pattern = (fs::temp_directory_path() / "larkspan-dri-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
    for (const auto& node : nodes) std::ofstream(m_path / node).put('\0');
  }
  ~DeviceDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

struct GpuCase {
  const char* name;
  std::vector<std::string> nodes;
  std::optional<std::string> software;  // LIBGL_ALWAYS_SOFTWARE
  bool reachable;
};

void PrintTo(const GpuCase& c, std::ostream* os) { *os << c.name; }

TEST(Painting, AGpuIsReachableThroughARenderNodeUnlessSoftwareGlIsAskedFor) {
  const GpuCase cases[] = {
      {"no devices", {}, std::nullopt, false},
      {"a display card without a render node", {"card0"}, std::nullopt, false},
      {"a render node", {"card0", "renderD128"}, std::nullopt, true},
      {"a render node, software asked for", {"renderD128"}, "1", false},
      {"a render node, software asked for in capitals", {"renderD128"}, "TRUE", false},
      {"a render node, software declined with 0", {"renderD128"}, "0", true},
      {"a render node, software declined with false", {"renderD128"}, "False", true},
      {"a render node, the variable empty", {"renderD128"}, "", true},
  };
  for (const auto& c : cases) {
    DeviceDir dri(c.nodes);
    ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", c.software);
    EXPECT_EQ(gpu_reachable(dri.path()), c.reachable) << ::testing::PrintToString(c);
  }
  ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  EXPECT_FALSE(gpu_reachable("/nonexistent/dri"));
}

TEST(Painting, WithoutAGpuTheEnginePaintsOnTheCpuUnlessTheUserChose) {
  ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  DeviceDir none({}), gpu({"renderD128"});
  {
    ScopedEnv cpu("WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt);
    choose_painting(none.path());
    ASSERT_NE(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr);
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  }
  {
    ScopedEnv cpu("WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt);
    choose_painting(gpu.path());
    EXPECT_EQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr);
  }
  {
    ScopedEnv cpu("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0");
    choose_painting(none.path());
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  }
}

}  // namespace
}  // namespace appshell
