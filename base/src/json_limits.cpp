/*
 * Parses JSON text under a byte limit and a nesting limit, giving the value or the reason for
 * refusal. parse_json_within checks the size before parsing, then lets the library's parser drive
 * BoundedSax, which builds the value and counts open containers. A callback that returns false
 * stops the parse.
 */
#include "base/json_limits.hpp"

#include <optional>

namespace appshell {

namespace {

using Json = nlohmann::json;

// The library's DOM builder with a nesting counter: the first container past the limit ends the
// parse, before anything deeper is built.
class BoundedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  BoundedSax(Json& root, size_t max_depth) : Base(root, /*allow_exceptions=*/false), m_max_depth(max_depth) {}

  // enter runs first, so && keeps the base from building a container over the limit.
  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool end_object() {
    --m_depth;
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() {
    --m_depth;
    return Base::end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (!message) message = json_error_message(error);
    return false;
  }

  std::optional<std::string> message;

 private:
  bool enter() {
    // With a limit of 2, [[1]] passes, while a third open bracket makes the depth 3 and stops.
    if (++m_depth <= m_max_depth) return true;
    message = "nested deeper than " + std::to_string(m_max_depth) + " levels";
    return false;
  }

  size_t m_depth = 0;
  size_t m_max_depth;
};

}  // namespace

std::string json_error_message(const nlohmann::detail::exception& error) {
  std::string text = error.what();
  // Cuts the library's leading tag, such as "[json.exception.parse_error.101] ".
  if (!text.empty() && text.front() == '[') {
    if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

std::expected<Json, std::string> parse_json_within(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.max_bytes) {
    return std::unexpected("too large (" + std::to_string(text.size()) + " bytes, limit " +
                           std::to_string(limits.max_bytes) + ")");
  }
  Json value;
  BoundedSax sax(value, limits.max_depth);
  const bool parsed =
      Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!parsed || sax.message || sax.is_errored()) return std::unexpected(sax.message.value_or("invalid JSON"));
  return value;
}

}  // namespace appshell
