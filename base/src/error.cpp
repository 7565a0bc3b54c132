#include "base/error.hpp"

namespace larkspan {

// Gives the bare code, or code, colon and detail if set.
std::string to_wire(const Error& error) {
  if (!error.detail) return error.code;
  return error.code + ":" + *error.detail;
}

}  // namespace larkspan
