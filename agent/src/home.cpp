/*
 * Finds the agent home, reads and writes the record that tells where the daemon listens, and
 * guards config.json against concurrent writers. load_runtime_meta tries the runtime file first
 * and falls back to the "daemon" object of config.json, then to a default port with an empty
 * token. The runtime file is parsed strictly and refused as a whole, whereas the config fallback
 * judges each member alone. Writers of config.json share one lock file through lock_config, and
 * the cleanup of temporary files takes the same lock.
 */
#include "agent/home.hpp"
#include "base/json_decode.hpp"
#include "base/text.hpp"
#include "base/json_limits.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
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
  // A value that is not UTF-8 counts as unset, so the caller moves on to its next choice.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Tracks the members of the top-level object so that a known member given twice is refused; the
// plain parser would silently keep the last one.
class RuntimeSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  // Without exceptions, bad input ends in a false return and the flags that ok() reads. The base's
  // methods are hidden, not overridden: sax_parse is a template and calls them on the type it is
  // given, so it must be given a RuntimeSax pointer.
  explicit RuntimeSax(Json& root) : Base(root, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t n) {
    // The comma expression sets failed_ and returns false, which stops the parser. Arrays and
    // objects share the count, so mixed nesting meets the same limit.
    if (++depth_ > appshell::kMaxJsonDepth) return failed_ = true, false;
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > appshell::kMaxJsonDepth) return failed_ = true, false;
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool key(std::string& name) {
    // Depth 1 means the top-level object: a second "port" there is refused, while one inside a
    // nested object passes. insert() reports false in `second` for a name already seen.
    if (depth_ == 1 && (name == "port" || name == "token" || name == "pid") && !seen_.insert(name).second) {
      duplicate_ = true;
      return false;
    }
    return Base::key(name);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }
  bool ok() const { return !failed_ && !duplicate_ && !Base::is_errored(); }

 private:
  size_t depth_ = 0;
  std::set<std::string> seen_;
  bool duplicate_ = false;
  bool failed_ = false;
};

std::optional<uint16_t> read_port(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The library stores a parsed 45000 as unsigned and -1 as signed, so each kind is read in its
  // own type before the range check. 70000 and 45000.0 give nullopt, the latter for being a float;
  // 0 is accepted.
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(n);
  }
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
    // 4294967295 is the largest pid accepted; 4294967296 would be cut to 0 by the cast.
    if (n > 0xFFFFFFFFu) return {};
    return {true, static_cast<uint32_t>(n)};
  }
  const auto n = value.get<int64_t>();
  if (n < 0 || n > 0xFFFFFFFFll) return {};
  return {true, static_cast<uint32_t>(n)};
}

}  // namespace

// A LARKSPAN_HOME of white space only is passed over. USERPROFILE counts only when HOME is unset
// or not UTF-8, and with neither the result is the relative "./.larkspan".
std::filesystem::path agent_home_dir() {
  if (const auto home = env_text("LARKSPAN_HOME")) {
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

// A file that cannot be opened and an empty one both give "", which the JSON readers here take as
// no usable record.
std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return {};
  return std::move(out).str();
}

std::optional<RuntimeMeta> parse_runtime_meta(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parse.
  if (text.size() > json::kMaxJsonFileBytes) return std::nullopt;
  Json root;
  RuntimeSax sax(root);
  const bool parsed =
      Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!parsed || !sax.ok()) return std::nullopt;

  RuntimeMeta meta;
  // The record may also be an array in the fixed order port, token, pid: [45000,"x",null]. All
  // three places are required here, while the object form may leave "pid" out.
  if (root.is_array()) {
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
    // A pid that is present but unusable refuses the whole record rather than being dropped.
    if (!pid.usable) return std::nullopt;
    meta.pid = pid.pid;
  }
  return meta;
}

// A bad member costs only itself: a port of 70000 with authToken "x" gives the default port and
// the token "x".
RuntimeMeta runtime_meta_from_config(std::string_view config_text) {
  RuntimeMeta meta{kDefaultAgentdPort, "", std::nullopt};
  const auto parsed = json::parse_json(config_text);
  if (!parsed || !parsed->is_object()) return meta;
  const Json& config = *parsed;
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

ConfigLock::~ConfigLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the flock
}

// The lock is on a separate file because config.json is replaced by rename: a lock on the old file
// would not hold off a writer that opens the new one. Each call opens its own descriptor, so flock
// also keeps threads of one process apart.
std::expected<ConfigLock, std::string> lock_config(const std::filesystem::path& config_path,
                                                   std::chrono::milliseconds wait) {
  const auto folder = config_path.parent_path();
  std::error_code ec;
  // An error is not checked here, as the open below then fails and reports it.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  const auto lock_path = (folder.empty() ? std::filesystem::path(".") : folder) / kConfigLockFileName;
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
  // the lock after this process closes its own. O_NOFOLLOW refuses a symbolic link in the lock
  // file's place.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  // Owns the descriptor from here on, so the error returns below close it.
  ConfigLock lock(fd);
  // Polled against one deadline: flock itself has no time-out.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(std::string("cannot lock ") + lock_path.string() + ": " + std::strerror(errno));
    // Tested after the attempt, so a wait of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(lock_path.string() + " stayed locked for " + std::to_string(wait.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void remove_leftover_config_temps(const std::filesystem::path& home) {
  std::error_code missing;
  if (!std::filesystem::is_directory(home, missing)) return;  // nothing to clean, and no home to create
  // Holding the lock means no writer that takes it has a temporary file in use. With a wait of 0,
  // a busy lock just leaves the cleanup for another time.
  auto lock = lock_config(home / kConfigFileName, std::chrono::milliseconds(0));
  if (!lock) return;
  const std::string prefix = "." + std::string(kConfigFileName) + ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test asks for at least one character between prefix and suffix.
    // ".config.json.tmp" would otherwise match, its last dot serving as the end of one and the
    // start of the other.
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".tmp")) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

// Assembled by hand to keep the order port, token, pid, which a Json object would sort. A missing
// pid is written as null, which parse_runtime_meta reads back as missing:
// {"port":45000,"token":"x","pid":null}.
std::string write_runtime_meta(const RuntimeMeta& meta) {
  std::string out = "{\"port\":" + std::to_string(meta.port) + ",\"token\":";
  // Dumping through Json adds the quotes and escapes; the replace handler puts U+FFFD for invalid
  // UTF-8 instead of throwing, so such a token does not read back the same.
  out += Json(meta.token).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ",\"pid\":";
  out += meta.pid ? std::to_string(*meta.pid) : "null";
  out += "}";
  return out;
}

}  // namespace larkspan::agent
