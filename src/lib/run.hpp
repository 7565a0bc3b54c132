#pragma once

namespace larkspan {

// Builds and runs the application; returns only by ending the process.
[[noreturn]] void app_run();

}  // namespace larkspan
