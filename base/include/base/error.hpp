// The error value of every fallible native operation, and its one wire form.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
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

// What the runtime says of work that ended without an outcome: it threw ("task panicked: <message>"),
// was cancelled before it ran ("task was cancelled"), or was refused a thread ("task was refused: <why>").
std::string panic_text(std::exception_ptr error);
inline constexpr std::string_view kCancelledText = "task was cancelled";
std::string refused_text(std::string_view why);

// How a command tells the page that its body ended without an outcome: its code with the runtime's
// text as the detail, or its code alone where the command's errors are bare codes.
struct FailureForm {
  std::string code = "command_failed";
  bool bare = false;
};

// The one rejection text of a command whose body threw, was cancelled or was refused a thread,
// whatever the kind of the command and wherever it was caught.
inline std::string failure_to_wire(const FailureForm& form, std::string runtime_text) {
  return to_wire(form.bare ? make_error(form.code) : make_error(form.code, std::move(runtime_text)));
}

}  // namespace larkspan
