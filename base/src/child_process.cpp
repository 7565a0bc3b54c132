#include "base/child_process.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "base/glib_handles.hpp"

namespace larkspan {
namespace {

// GLib reports a failed start by its own codes; the system's number behind each is known, so the
// text can be the system's (GLib's own message is translated and wraps it).
int error_number_of(const GError* error) {
  if (error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_ACCES: return EACCES;
      case G_SPAWN_ERROR_PERM: return EPERM;
      case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
      case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
      case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
      case G_SPAWN_ERROR_NOENT: return ENOENT;
      case G_SPAWN_ERROR_NOMEM: return ENOMEM;
      case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
      case G_SPAWN_ERROR_LOOP: return ELOOP;
      case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
      case G_SPAWN_ERROR_IO: return EIO;
      case G_SPAWN_ERROR_NFILE: return ENFILE;
      case G_SPAWN_ERROR_MFILE: return EMFILE;
      case G_SPAWN_ERROR_INVAL: return EINVAL;
      case G_SPAWN_ERROR_ISDIR: return EISDIR;
      case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
      default: return 0;
    }
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_BROKEN_PIPE) return EPIPE;
  return 0;
}

ChildFailure failure(ChildFailure::Stage stage, const GError* error) {
  const int number = error_number_of(error);
  return ChildFailure{stage, number != 0 ? std::strerror(number) : error->message, number};
}

// Argument vectors end at the first NUL: an argument holding one would reach the child cut short.
std::expected<std::vector<std::string>, ChildFailure> argument_vector(const std::filesystem::path& program,
                                                                      const std::vector<std::string>& args) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  for (const auto& a : all) {
    if (a.find('\0') != std::string::npos) {
      return std::unexpected(ChildFailure{ChildFailure::Stage::Start, "an argument holds a NUL character"});
    }
  }
  return all;
}

std::vector<char*> c_argv(std::vector<std::string>& all) {
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Writing into a pipe whose reader has gone raises SIGPIPE; keep it blocked on this thread (the one
// that feeds the child) and swallow a pending one, so a failed write is an error, not the process's end.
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
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t m_set{}, m_old{};
};

// Runs in the daemon after its fork, before exec: only async-signal-safe calls.
void detach_child(gpointer) {
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaction(sig, &default_action, nullptr);
}

ChildFailure os_failure(ChildFailure::Stage stage, int number) {
  return ChildFailure{stage, std::strerror(number), number};
}

// Both ends close on exec; the child gets its own end through a dup2, which clears that flag.
struct Pipe {
  int read = -1, write = -1;
  bool open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read = ends[0];
    write = ends[1];
    return true;
  }
  void close_read() { close_fd(read); }
  void close_write() { close_fd(write); }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
};

// Runs in the program's process after its fork, before exec: only async-signal-safe calls. Default
// signal handling, no signal blocked, the given standard streams and no other descriptor; it dies with
// its watcher (`watcher`, its parent). A failed exec reports its errno on `report`.
[[noreturn]] void exec_child(char* const* argv, int in_fd, int out_fd, int err_fd, int report, pid_t watcher) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != watcher) ::_exit(127);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null_flags[] = {O_RDONLY, O_WRONLY, O_WRONLY};
  const int sources[] = {in_fd, out_fd, err_fd};
  for (int target = 0; target < 3; ++target) {
    int source = sources[target];
    if (source < 0) source = ::open("/dev/null", null_flags[target]);
    if (source < 0 || ::dup2(source, target) < 0) {
      const int number = errno;
      (void)!::write(report, &number, sizeof number);
      ::_exit(127);
    }
  }
  // The report pipe closes on exec; everything else above 2 closes now.
  ::close_range(3, report > 3 ? static_cast<unsigned>(report - 1) : 2, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  ::execve(argv[0], argv, environ);
  const int number = errno;
  (void)!::write(report, &number, sizeof number);
  ::_exit(127);
}

// The parent-death signal of a watcher; on it, the watcher ends its whole group.
constexpr int kWatcherDeathSignal = SIGHUP;

void end_own_group(int) { ::kill(0, SIGKILL); }

// The child this process starts is a watcher: a process group of its own, whose leader waits for the
// program (its child) and exits as it did. The kernel tells it when this process ends, however it
// ends (a quit through _Exit, a crash, kill -9), and it then ends its group: the program and all it
// started, which the parent-death signal alone would miss, since a fork clears it. The thread that
// forks waits until the watcher is reaped, so the signal never comes from a thread's end alone.
// Only async-signal-safe calls (this process has threads).
[[noreturn]] void watch_child(char* const* argv, int in_fd, int out_fd, int err_fd, int report, pid_t parent) {
  ::setpgid(0, 0);
  struct sigaction on_death {};
  on_death.sa_handler = end_own_group;
  ::sigaction(kWatcherDeathSignal, &on_death, nullptr);
  // The deadline's SIGTERM is the program's to answer; the watcher goes with the SIGKILL that follows.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) ::sigaction(sig, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_PDEATHSIG, kWatcherDeathSignal);
  if (::getppid() != parent) end_own_group(0);  // this process ended before the signal was set
  const pid_t self = ::getpid();
  const pid_t program = ::fork();
  if (program == 0) exec_child(argv, in_fd, out_fd, err_fd, report, self);
  if (program < 0) {
    const int number = errno;
    (void)!::write(report, &number, sizeof number);
    ::_exit(127);
  }
  // The pipes are the program's alone: their ends close with it.
  ::close_range(0, ~0U, 0);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(127);
  }
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  // Ended by a signal: so is the watcher, by the same one.
  const int sig = WTERMSIG(status);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(sig, &default_action, nullptr);
  ::prctl(PR_SET_DUMPABLE, 0);  // no second core file
  ::kill(self, sig);
  ::_exit(128 + sig);
}

// Forks and execs; the child's (the watcher's) pid, or the system's error number of a failed start
// (exec included).
std::expected<pid_t, int> start_child(char* const* argv, int in_fd, int out_fd, int err_fd) {
  Pipe report;
  if (!report.open()) return std::unexpected(errno);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) watch_child(argv, in_fd, out_fd, err_fd, report.write, parent);
  report.close_write();
  int number = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read, &number, sizeof number);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return pid;  // closed by the exec
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(number);
}

// Milliseconds until `deadline` for poll(), at least 0, at most `cap` when one is given.
int poll_ms(ChildClock::time_point deadline, int cap) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ChildClock::now()).count();
  left = std::clamp<long long>(left, 0, std::numeric_limits<int>::max());
  return cap >= 0 ? std::min(static_cast<int>(left), cap) : static_cast<int>(left);
}

// One started child until it is reaped: feeds its input, drains its output, and ends its group when
// the deadline passes. The child is always reaped before this goes.
class Reaper {
 public:
  explicit Reaper(pid_t pid) : m_pid(pid) {
    // A pid descriptor turns readable at the exit; without one (old kernels) the exit is polled for.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) ::fcntl(m_pidfd, F_SETFD, FD_CLOEXEC);
  }
  ~Reaper() {
    if (!m_reaped) {
      ::kill(-m_pid, SIGKILL);
      int status = 0;
      while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (m_pidfd >= 0) ::close(m_pidfd);
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  std::expected<ChildExit, ChildFailure> communicate(std::string_view input, Pipe& in, Pipe& out, Pipe& err,
                                                     ChildClock::time_point deadline, size_t max_output) {
    using Stage = ChildFailure::Stage;
    // Nothing here may block: every wait is the poll below, bounded by the deadline.
    for (int fd : {in.write, out.read, err.read}) {
      if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    if (in.write >= 0 && input.empty()) in.close_write();
    ChildExit result;
    std::optional<ChildFailure> write_failure;
    size_t written = 0;
    bool stopping = false;  // SIGTERM sent; SIGKILL at the grace's end
    auto stop_at = deadline;
    std::optional<ChildClock::time_point> output_until;  // set at the exit
    for (;;) {
      if (m_reaped && out.read < 0 && err.read < 0) break;
      if (m_reaped && !stopping) {
        if (!output_until) output_until = std::min(deadline, ChildClock::now() + kChildOutputGrace);
        if (ChildClock::now() >= *output_until) {
          out.close_read();
          err.close_read();
          break;
        }
      }
      if (ChildClock::now() >= stop_at) {
        ::kill(-m_pid, stopping ? SIGKILL : SIGTERM);
        if (stopping) break;  // the destructor reaps what SIGKILL ended
        stopping = true;
        stop_at = ChildClock::now() + kChildStopGrace;
        in.close_write();
      }
      std::vector<pollfd> fds;
      auto watch = [&fds](int fd, short events) {
        if (fd >= 0) fds.push_back(pollfd{fd, events, 0});
      };
      watch(in.write, POLLOUT);
      watch(out.read, POLLIN);
      watch(err.read, POLLIN);
      if (!m_reaped) watch(m_pidfd, POLLIN);
      const auto wake = output_until && !stopping ? std::min(stop_at, *output_until) : stop_at;
      const int polled = ::poll(fds.data(), fds.size(), poll_ms(wake, m_pidfd >= 0 || m_reaped ? -1 : 20));
      if (polled < 0 && errno != EINTR) {
        const int number = errno;
        return std::unexpected(os_failure(Stage::Wait, number));
      }
      for (const auto& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == in.write) {
          if (!feed(in, input, written) && !write_failure) write_failure = os_failure(Stage::Write, errno);
        } else if (p.fd == out.read) {
          drain(out, result.stdout_bytes, max_output);
        } else if (p.fd == err.read) {
          drain(err, result.stderr_bytes, max_output);
        }
      }
      if (result.stdout_bytes.size() + result.stderr_bytes.size() > max_output) {
        // The destructor kills the group and reaps the child.
        return std::unexpected(ChildFailure{Stage::Output, std::string(kChildOutputText), EFBIG});
      }
      if (!m_reaped) {
        if (auto reaped = try_reap(); !reaped) return std::unexpected(reaped.error());
      }
    }
    if (stopping) return std::unexpected(ChildFailure{Stage::Deadline, std::string(kChildDeadlineText), ETIMEDOUT});
    // A child that ended before taking all of its input did not read it, whether or not a write was
    // under way to see the pipe break (on a busy machine its end can come first).
    if (!write_failure && written < input.size()) write_failure = os_failure(Stage::Write, EPIPE);
    if (write_failure) return std::unexpected(*write_failure);
    result.success = WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
    return result;
  }

 private:
  // Writes what the pipe takes now; false (errno set) when the reader has gone. Closes the pipe when
  // everything is written or the write failed.
  static bool feed(Pipe& in, std::string_view input, size_t& written) {
    while (written < input.size()) {
      const ssize_t n = ::write(in.write, input.data() + written, input.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      const int number = n < 0 ? errno : EPIPE;
      in.close_write();
      errno = number;
      return false;
    }
    in.close_write();
    return true;
  }

  // Reads what is there, stopping once `into` is past `limit`; closes the pipe at its end.
  static void drain(Pipe& pipe, std::string& into, size_t limit) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buffer || into.size() > limit) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      pipe.close_read();
      return;
    }
  }

  std::expected<void, ChildFailure> try_reap() {
    for (;;) {
      const pid_t done = ::waitpid(m_pid, &m_status, WNOHANG);
      if (done == m_pid) {
        m_reaped = true;
        return {};
      }
      if (done == 0) return {};
      if (errno == EINTR) continue;
      const int number = errno;
      m_reaped = true;  // nothing left to reap
      return std::unexpected(os_failure(ChildFailure::Stage::Wait, number));
    }
  }

  pid_t m_pid;
  int m_pidfd = -1;
  int m_status = 0;
  bool m_reaped = false;
};

}  // namespace

std::expected<ChildExit, ChildFailure> run_child(const std::filesystem::path& program, const ChildRun& run,
                                                 ChildClock::time_point deadline) {
  using Stage = ChildFailure::Stage;
  auto all = argument_vector(program, run.args);
  if (!all) return std::unexpected(all.error());
  std::vector<char*> argv = c_argv(*all);

  // Standard input is /dev/null unless piped; standard output is kept or silenced; standard error is kept.
  Pipe in, out, err;
  if (!err.open() || (run.input == ChildInput::Pipe && !in.open()) || (run.capture_stdout && !out.open()))
    return std::unexpected(os_failure(Stage::Start, errno));
  auto started = start_child(argv.data(), in.read, out.write, err.write);
  if (!started) return std::unexpected(os_failure(Stage::Start, started.error()));
  const pid_t pid = *started;

  in.close_read();
  out.close_write();
  err.close_write();
  Reaper child(pid);
  SigpipeGuard guard;
  return child.communicate(run.input == ChildInput::Pipe ? run.input_bytes : std::string_view{}, in, out, err, deadline,
                           run.max_output_bytes);
}

std::expected<void, ChildFailure> spawn_detached(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args, bool keep_streams) {
  auto all = argument_vector(program, args);
  if (!all) return std::unexpected(all.error());
  std::vector<char*> argv = c_argv(*all);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the daemon from an intermediate child it waits for,
  // so the daemon is adopted by init and never becomes our zombie; descriptors above 2 are closed.
  int flags = G_SPAWN_DEFAULT;
  if (keep_streams) {
    flags |= G_SPAWN_CHILD_INHERITS_STDIN;
  } else {
    flags |= G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL;  // standard input is /dev/null already
  }
  GErrorPtr error;
  const bool spawned = g_spawn_async(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(flags), detach_child,
                                     nullptr, nullptr, out(error));
  if (!spawned) return std::unexpected(failure(ChildFailure::Stage::Start, error.get()));
  return {};
}

}  // namespace larkspan
