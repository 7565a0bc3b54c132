#include "lib/commands/powershell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>

extern char** environ;

namespace larkspan {
namespace {

std::string os_error_text(int err) { return std::strerror(err); }

bool is_runnable(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

struct Pipe {
  Fd read, write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Writing into a pipe whose reader has gone raises SIGPIPE; keep it blocked on this thread while
// feeding the child and swallow a pending one, so a failed write is an error, not the process's end.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      const timespec zero{0, 0};
      sigtimedwait(&m_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }

 private:
  sigset_t m_set{}, m_old{};
};

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

ProgramSearch default_program_search() {
  ProgramSearch search;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) search.app_dir = exe.parent_path();
  if (const char* path = std::getenv("PATH")) search.path_env = path;
  return search;
}

std::optional<std::filesystem::path> find_program(std::string_view name, const ProgramSearch& search) {
  std::vector<std::filesystem::path> dirs;
  if (!search.app_dir.empty()) dirs.push_back(search.app_dir);
  dirs.insert(dirs.end(), search.system_dirs.begin(), search.system_dirs.end());
  std::string_view rest = search.path_env;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (const auto& dir : dirs) {
    if (!dir.is_absolute()) continue;
    auto candidate = dir / name;
    if (is_runnable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string windows_quote_arg(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  if (quote) {
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += windows_quote_arg(arg);
  }
  return out;
}

std::expected<ChildExit, ChildFailure> run_child(const std::filesystem::path& program, const ChildRun& run) {
  using Stage = ChildFailure::Stage;
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
  for (const auto& a : argv_text) {
    if (a.find('\0') != std::string::npos) {
      return std::unexpected(ChildFailure{Stage::Start, "an argument holds a NUL character"});
    }
  }
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto in = make_pipe(), out = make_pipe(), err = make_pipe();
  if (!in || !out || !err) {
    int e = !in ? in.error() : !out ? out.error() : err.error();
    return std::unexpected(ChildFailure{Stage::Start, os_error_text(e)});
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (run.input == ChildInput::Pipe) {
    posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (run.capture_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(ChildFailure{Stage::Start, os_error_text(rc)});
  spdlog::debug("started {}", windows_command_line(argv_text));

  in->read.reset();
  out->write.reset();
  err->write.reset();
  if (run.input != ChildInput::Pipe) in->write.reset();
  if (!run.capture_stdout) out->read.reset();
  // Our end of the child's input must not block: a write larger than the pipe's free room would
  // otherwise wait for the child while the child waits for us to drain its output.
  if (in->write.get() >= 0) ::fcntl(in->write.get(), F_SETFL, ::fcntl(in->write.get(), F_GETFL) | O_NONBLOCK);

  ChildExit result;
  {
    SigpipeGuard guard;
    size_t written = 0;
    if (run.input == ChildInput::Pipe && run.input_bytes.empty()) in->write.reset();
    while (in->write.get() >= 0 || out->read.get() >= 0 || err->read.get() >= 0) {
      pollfd fds[3];
      nfds_t count = 0;
      int in_slot = -1, out_slot = -1, err_slot = -1;
      if (in->write.get() >= 0) in_slot = static_cast<int>(count), fds[count++] = {in->write.get(), POLLOUT, 0};
      if (out->read.get() >= 0) out_slot = static_cast<int>(count), fds[count++] = {out->read.get(), POLLIN, 0};
      if (err->read.get() >= 0) err_slot = static_cast<int>(count), fds[count++] = {err->read.get(), POLLIN, 0};
      if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        reap_in_background(pid);
        return std::unexpected(ChildFailure{Stage::Wait, os_error_text(e)});
      }
      if (in_slot >= 0 && fds[in_slot].revents) {
        ssize_t n = ::write(in->write.get(), run.input_bytes.data() + written, run.input_bytes.size() - written);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
          int e = errno;
          reap_in_background(pid);
          return std::unexpected(ChildFailure{Stage::Write, os_error_text(e)});
        }
        if (n > 0) written += static_cast<size_t>(n);
        if (written == run.input_bytes.size()) in->write.reset();
      }
      auto drain = [&](int slot, Fd& fd, std::string& sink) {
        if (slot < 0 || !fds[slot].revents) return;
        char buf[65536];
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
          sink.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          fd.reset();
        }
      };
      drain(out_slot, out->read, result.stdout_bytes);
      drain(err_slot, err->read, result.stderr_bytes);
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    return std::unexpected(ChildFailure{Stage::Wait, os_error_text(errno)});
  }
  result.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

std::expected<ChildExit, ChildFailure> run_powershell(const ProgramSearch& search, std::string_view command,
                                                      ChildInput input, std::string input_bytes, bool capture_stdout) {
  auto program = find_program("powershell", search);
  if (!program) return std::unexpected(ChildFailure{ChildFailure::Stage::Start, os_error_text(ENOENT)});
  ChildRun run{{"-NoProfile", "-Command", std::string(command)}, input, std::move(input_bytes), capture_stdout};
  return run_child(*program, run);
}

}  // namespace larkspan
