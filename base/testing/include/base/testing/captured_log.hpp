// Test helper: the logger's output captured for one scope.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <spdlog/sinks/ostream_sink.h>

#include "base/logging.hpp"

namespace larkspan::testing {

// Captures what the logger writes while it lives, with the given filter.
class CapturedLog {
 public:
  explicit CapturedLog(std::string_view filter) {
    logging::uninstall_for_tests();
    logging::install(logging::parse_filter(filter), std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream));
  }
  ~CapturedLog() { logging::uninstall_for_tests(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::string text() const { return m_stream.str(); }

 private:
  std::ostringstream m_stream;
};

}  // namespace larkspan::testing
