// The error value of every fallible native operation, and its one wire form.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace larkspan {

// `code` is snake_case and names its area; `detail` is free text appended after a colon.
// An error that carries text the code's owner passes on unchanged (a daemon's own error, a shell
// text) uses `code` for the whole text and no detail.
struct Error {
  std::string code;
  std::optional<std::string> detail;
};

inline Error make_error(std::string code) { return Error{std::move(code), std::nullopt}; }
inline Error make_error(std::string code, std::string detail) { return Error{std::move(code), std::move(detail)}; }

// "code" or "code:detail". The only place the wire string is built.
std::string to_wire(const Error& error);

}  // namespace larkspan
