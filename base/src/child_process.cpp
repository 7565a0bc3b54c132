#include "base/child_process.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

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

std::string bytes_text(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data != nullptr ? data : "", size);
}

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

}  // namespace

std::expected<ChildExit, ChildFailure> run_child(const std::filesystem::path& program, const ChildRun& run) {
  using Stage = ChildFailure::Stage;
  auto all = argument_vector(program, run.args);
  if (!all) return std::unexpected(all.error());
  std::vector<char*> argv = c_argv(*all);

  // Standard input is /dev/null unless piped; standard output is kept or silenced; standard error is kept.
  int flags = G_SUBPROCESS_FLAGS_STDERR_PIPE;
  if (run.input == ChildInput::Pipe) flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
  flags |= run.capture_stdout ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
  auto launcher = adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(flags)));
  GErrorPtr error;
  auto child = adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), out(error)));
  if (!child) return std::unexpected(failure(Stage::Start, error.get()));

  GBytesPtr input(run.input == ChildInput::Pipe ? g_bytes_new(run.input_bytes.data(), run.input_bytes.size())
                                                : nullptr);
  GBytesPtr out_bytes, err_bytes;
  bool communicated = false;
  {
    SigpipeGuard guard;
    communicated = g_subprocess_communicate(child.get(), input.get(), nullptr,
                                            run.capture_stdout ? static_cast<GBytes**>(out(out_bytes)) : nullptr,
                                            out(err_bytes), out(error));
  }
  if (!communicated) {
    // The child is reaped by GLib whenever it ends.
    const bool write = error->domain == G_IO_ERROR && error->code == G_IO_ERROR_BROKEN_PIPE;
    return std::unexpected(failure(write ? Stage::Write : Stage::Wait, error.get()));
  }
  ChildExit result;
  result.success = g_subprocess_get_if_exited(child.get()) && g_subprocess_get_exit_status(child.get()) == 0;
  result.stdout_bytes = bytes_text(out_bytes.get());
  result.stderr_bytes = bytes_text(err_bytes.get());
  return result;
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
