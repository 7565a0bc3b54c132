// How the web engine paints the page. Its GPU painting drives GL; on a machine without a GPU, GL is a
// software rasterizer that emulates one and compiles a shader on the CPU for each new kind of drawing,
// which can add a second to the first showing of a view. The engine's own CPU painting has no such
// cost. Compositing is left as it is either way.
#pragma once

#include <filesystem>

namespace appshell {

// Whether GL can reach a GPU: a render node under `dri` that the user may open, and no request for
// software GL (LIBGL_ALWAYS_SOFTWARE).
bool gpu_reachable(const std::filesystem::path& dri = "/dev/dri");

// Without a GPU, has the engine paint on the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1) unless the variable
// is already set. The web processes take it from this process's environment, so it runs before the first
// one starts.
void choose_painting(const std::filesystem::path& dri = "/dev/dri");

// The engine's variables of this process: the painting above and the opt-in LARKSPAN_DISABLE_COMPOSITING=1
// (WEBKIT_DISABLE_COMPOSITING_MODE, unless set). Call while the process has no other thread: setenv
// beside a thread that reads the environment can corrupt what that thread reads.
void choose_engine_environment();

}  // namespace appshell
