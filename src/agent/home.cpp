/*
 * Finds the agent's home folder and loads the port, token and optional process id used to reach
 * the daemon. load_runtime_meta tries the runtime file first and turns to the config file when
 * that text is absent, malformed or holds an unusable member. The two are read differently: a
 * runtime file is accepted or refused as a whole, while the config gives up one member at a time
 * and keeps a default for the rest. write_runtime_meta produces the object form that
 * parse_runtime_meta reads back. Nothing is kept between calls, so a load sees the files as they
 * are at that moment.
 */
#include "agent/home.hpp"
#include "lib/text.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace larkspan::agent {
namespace {

using Json = nlohmann::json;

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Tracks the members of the top-level object so that a known member given twice is refused; the
// plain parser would silently keep the last one.
class RuntimeSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit RuntimeSax(Json& root) : Base(root, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t n) {
    ++depth_;
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    ++depth_;
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool key(std::string& name) {
    // Depth 1 is the inside of the top-level object, so {"port":1,"port":2} is refused while
    // {"x":{"port":1,"port":2}} passes, its inner keys coming at depth 2.
    if (depth_ == 1 && (name == "port" || name == "token" || name == "pid") &&
        !seen_.insert(name).second) {
      duplicate_ = true;
      return false;
    }
    return Base::key(name);
  }
  // Base is not told of the error, so its is_errored() stays false; failed_ is what carries the
  // failure to ok().
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }
  bool ok() const { return !failed_ && !duplicate_ && !Base::is_errored(); }

 private:
  int depth_ = 0;
  std::set<std::string> seen_;
  bool duplicate_ = false;
  bool failed_ = false;
};

// Accepts integers from 0 to 65535. 80.0 is refused because it is stored as a float, and 65536
// because the cast would turn it into 0.
std::optional<uint16_t> read_port(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(n);
  }
  // The parser stores a number written with a minus sign as signed, so -1 comes here and is
  // refused, while -0 gives 0.
  const auto n = value.get<int64_t>();
  if (n < 0 || n > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(n);
}

// `usable` false: the value is neither null nor an integer that fits 32 bits.
struct PidRead {
  bool usable = false;
  std::optional<uint32_t> pid;
};

PidRead read_pid(const Json& value) {
  if (value.is_null()) return {true, std::nullopt};
  if (!value.is_number_integer()) return {};
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > 0xFFFFFFFFu) return {};
    return {true, static_cast<uint32_t>(n)};
  }
  const auto n = value.get<int64_t>();
  if (n < 0 || n > 0xFFFFFFFFll) return {};
  return {true, static_cast<uint32_t>(n)};
}

}  // namespace

std::filesystem::path agent_home_dir() {
  if (const auto home = env_text("LARKSPAN_HOME")) {
    // A value of white space alone counts as unset. `trimmed` is a view into `home`, so it is
    // copied into the path before `home` goes away.
    const auto trimmed = trim_unicode(*home);
    if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
  }
  std::filesystem::path base = ".";
  if (const auto home = env_text("HOME")) {
    base = *home;
  } else if (const auto profile = env_text("USERPROFILE")) {
    base = *profile;
  }
  return base / ".larkspan";
}

std::filesystem::path agent_config_path() { return agent_home_dir() / kConfigFileName; }

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened looks like an empty one. Empty text is not valid JSON, so for the
  // runtime file this leads load_runtime_meta on to the config.
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return {};
  return std::move(out).str();
}

std::optional<RuntimeMeta> parse_runtime_meta(std::string_view text) {
  Json root;
  RuntimeSax sax(root);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &sax,
                                      nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!parsed || !sax.ok()) return std::nullopt;

  RuntimeMeta meta;
  if (root.is_array()) {
    // The array form is [port, token, pid] and must spell out an unknown pid, as in
    // [8080,"ab",null]; the object form may leave it out.
    if (root.size() != 3) return std::nullopt;
    const auto port = read_port(root[0]);
    const auto pid = read_pid(root[2]);
    if (!port || !root[1].is_string() || !pid.usable) return std::nullopt;
    return RuntimeMeta{*port, root[1].get<std::string>(), pid.pid};
  }
  if (!root.is_object()) return std::nullopt;
  const auto port_it = root.find("port");
  const auto token_it = root.find("token");
  if (port_it == root.end() || token_it == root.end() || !token_it->is_string()) return std::nullopt;
  const auto port = read_port(*port_it);
  if (!port) return std::nullopt;
  meta.port = *port;
  meta.token = token_it->get<std::string>();
  if (const auto pid_it = root.find("pid"); pid_it != root.end()) {
    const auto pid = read_pid(*pid_it);
    if (!pid.usable) return std::nullopt;
    meta.pid = pid.pid;
  }
  return meta;
}

RuntimeMeta runtime_meta_from_config(std::string_view config_text) {
  RuntimeMeta meta{kDefaultAgentdPort, "", std::nullopt};
  const Json config = Json::parse(config_text.begin(), config_text.end(), nullptr,
                                  /*allow_exceptions=*/false);
  if (config.is_discarded() || !config.is_object()) return meta;
  const auto daemon = config.find("daemon");
  if (daemon == config.end() || !daemon->is_object()) return meta;
  if (const auto port = daemon->find("port"); port != daemon->end()) {
    // A port that does not fit 16 bits is as unusable as a negative one.
    if (const auto fitted = read_port(*port)) meta.port = *fitted;
  }
  if (const auto token = daemon->find("authToken"); token != daemon->end() && token->is_string()) {
    meta.token = token->get<std::string>();
  }
  return meta;
}

RuntimeMeta load_runtime_meta(const std::filesystem::path& home) {
  if (auto meta = parse_runtime_meta(read_text_file(home / kRuntimeFileName))) return *meta;
  return runtime_meta_from_config(read_text_file(home / kConfigFileName));
}

RuntimeMeta load_runtime_meta() { return load_runtime_meta(agent_home_dir()); }

std::string write_runtime_meta(const RuntimeMeta& meta) {
  // Joined by hand to keep the order port, token, pid, which a Json object would sort. The
  // `replace` handler writes U+FFFD for invalid UTF-8 in the token, where the default one would
  // throw.
  std::string out = "{\"port\":" + std::to_string(meta.port) + ",\"token\":";
  out += Json(meta.token).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ",\"pid\":";
  out += meta.pid ? std::to_string(*meta.pid) : "null";
  out += "}";
  return out;
}

}  // namespace larkspan::agent
