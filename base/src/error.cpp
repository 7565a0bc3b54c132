#include "base/error.hpp"

namespace larkspan {

std::string to_wire(const Error& error) {
  if (!error.detail) return error.code;
  return error.code + ":" + *error.detail;
}

std::string panic_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked: unknown error";
  }
}

std::string refused_text(std::string_view why) { return "task was refused: " + std::string(why); }

}  // namespace larkspan
