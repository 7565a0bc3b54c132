#include "appshell/painting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/testing/scoped_env.hpp"
#include "temp_tree.hpp"

namespace appshell {
namespace {

using larkspan::testing::ScopedEnv;
using larkspan::tools::TempTree;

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
    TempTree dri;
    for (const auto& node : c.nodes) dri.write(node, "");
    ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", c.software);
    EXPECT_EQ(gpu_reachable(dri.root()), c.reachable) << ::testing::PrintToString(c);
  }
  ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  EXPECT_FALSE(gpu_reachable("/nonexistent/dri"));
}

TEST(Painting, WithoutAGpuTheEnginePaintsOnTheCpuUnlessTheUserChose) {
  ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  TempTree none, gpu;
  gpu.write("renderD128", "");
  {
    ScopedEnv cpu("WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt);
    choose_painting(none.root());
    ASSERT_NE(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr);
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  }
  {
    ScopedEnv cpu("WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt);
    choose_painting(gpu.root());
    EXPECT_EQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr);
  }
  {
    ScopedEnv cpu("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0");
    choose_painting(none.root());
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  }
}

}  // namespace
}  // namespace appshell
