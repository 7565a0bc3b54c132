// One entry of the in-app hotkey registry.
#pragma once

#include <optional>
#include <string>

namespace larkspan {

struct LocalHotkey {
  std::string id;
  std::string accelerator;
  std::optional<std::string> description;
  std::optional<std::string> action;
  std::string created_at;
};

}  // namespace larkspan
