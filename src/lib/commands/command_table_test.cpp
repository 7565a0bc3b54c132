// Which own commands run within the dispatcher's call, on the main thread: the rows of kind Quick, and
// none of them may wait on another process. Every quick command runs through the real dispatcher on a thread
// under a seccomp filter that traps each system call such a wait needs (a socket, starting or reaping
// a child, polling, sleeping, a file lock); a trapped call fails with EPERM and is recorded. The same
// filter catches every row of kind Waiting, which shows it sees the waits the commands really make.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agent/rpc_client.hpp"
#include "agent/testing/loopback_server.hpp"
#include "agent/testing/temp_home.hpp"
#include "appshell/testing/headless.hpp"
#include "base/child_process.hpp"
#include "lib/invoke_handler.hpp"
#include "lib/setup_hook.hpp"

namespace larkspan {
namespace {

using agent::testing::TempAgentHome;

// --- the filter ---

// What waiting on another process goes through. Threads may still be made (clone with CLONE_THREAD:
// they inherit the filter); clone3 answers ENOSYS so that the C library falls back to clone, whose
// flags the filter can read.
constexpr long kWaitCalls[] = {
    SYS_socket,    SYS_socketpair,      SYS_connect,  SYS_accept,     SYS_accept4,     SYS_sendto,
    SYS_recvfrom,  SYS_sendmsg,         SYS_recvmsg,  SYS_sendmmsg,   SYS_recvmmsg,    SYS_fork,
    SYS_vfork,     SYS_execve,          SYS_execveat, SYS_wait4,      SYS_waitid,      SYS_poll,
    SYS_ppoll,     SYS_select,          SYS_pselect6, SYS_epoll_wait, SYS_epoll_pwait, SYS_epoll_pwait2,
    SYS_nanosleep, SYS_clock_nanosleep, SYS_flock,
};

// Trapped calls of the current run (one run at a time), written by the signal handler.
constexpr int kMaxRecorded = 64;
std::atomic<long> g_trapped[kMaxRecorded];
std::atomic<int> g_trapped_count{0};

void on_trapped_call(int, siginfo_t* info, void* context) {
  int at = g_trapped_count.fetch_add(1);
  if (at < kMaxRecorded) g_trapped[at] = info->si_syscall;
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -EPERM;
}

std::vector<sock_filter> wait_filter() {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // the flags' low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // Reached with the number loaded, or after clone without CLONE_THREAD (a new process), which
  // matches none of these and is trapped below.
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  for (long call : kWaitCalls) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

// Runs `fn` on a fresh thread under the filter and returns the system calls it was refused. The
// filter stays with that thread (and the threads it made), which ends with `fn`.
std::vector<long> refused_waits(const std::function<void()>& fn) {
  static const bool handler_installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_trapped_call;
    action.sa_flags = SA_SIGINFO;
    return sigaction(SIGSYS, &action, nullptr) == 0;
  }();
  EXPECT_TRUE(handler_installed);
  g_trapped_count = 0;
  bool filtered = false;
  std::thread([&] {
    auto program = wait_filter();
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    filtered = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
    if (filtered) fn();
  }).join();
  EXPECT_TRUE(filtered) << "the filter could not be installed";
  std::vector<long> trapped;
  for (int i = 0; i < std::min(g_trapped_count.load(), kMaxRecorded); ++i) trapped.push_back(g_trapped[i]);
  return trapped;
}

// --- the application ---

// The headless application with its window "main", started as the program starts: the setup hook
// makes the state and the tray.
std::unique_ptr<appshell::ShellApp> start_app() {
  appshell::Context context;
  context.config.windows.push_back(appshell::WindowConfig{});
  context.config.windows.back().label = "main";
  appshell::Builder builder;
  builder.invoke_handler(invoke_handler).setup(setup_hook);
  auto app = appshell::make_headless_app(std::move(context), std::move(builder));
  EXPECT_TRUE(appshell::start_headless(*app).has_value());
  return app;
}

struct Answer {
  bool answered = false;  // before the dispatcher returned
  bool ok = false;
  Json value;
};

// One call through the dispatcher, on the calling thread.
Answer dispatch(appshell::App& app, const std::string& command, Json args) {
  auto answer = std::make_shared<Answer>();
  appshell::Invocation invocation;
  invocation.command = command;
  invocation.args = std::move(args);
  invocation.window_label = "main";
  invocation.origin = "app://localhost";
  invocation.page_url = "app://localhost/today/";
  invocation.app = &app;
  invocation.responder = std::make_shared<appshell::Responder>([answer](bool ok, Json value) {
    answer->answered = true;
    answer->ok = ok;
    answer->value = std::move(value);
  });
  EXPECT_TRUE(invoke_handler(invocation)) << command;
  return *answer;
}

// Every quick command, called as the interface calls it, in an order that takes each down its whole
// path (the hotkey found, the locale changed and the tray's menu rebuilt). A new quick row must be
// added here.
struct QuickCall {
  std::string command;
  std::function<Json(const std::map<std::string, Json>& earlier)> args;
};

Json no_args(const std::map<std::string, Json>&) { return Json::object(); }

const std::vector<QuickCall>& quick_calls() {
  static const std::vector<QuickCall> calls = {
      {"greet",
       [](const auto&) {
         return Json{{"name", "Ada"}};
       }},
      {"get_app_info", no_args},
      {"get_system_info", no_args},
      {"get_shell_locale", no_args},
      {"set_shell_locale",
       [](const auto&) {
         return Json{{"locale", "zh-CN"}};
       }},
      {"register_local_hotkey",
       [](const auto&) {
         return Json{{"accelerator", "Ctrl+Shift+K"}, {"description", "d"}, {"action", "go"}};
       }},
      {"list_local_hotkeys", no_args},
      {"dispatch_local_hotkey",
       [](const auto&) {
         return Json{{"accelerator", "ctrl+shift+k"}};
       }},
      {"unregister_local_hotkey",
       [](const auto& earlier) {
         return Json{{"hotkeyId", earlier.at("register_local_hotkey")["id"]}};
       }},
  };
  return calls;
}

TEST(CommandKinds, QuickRowsAnswerWithinTheDispatchersCallAndNeverWaitOnAnotherProcess) {
  std::set<std::string> quick_rows, called;
  for (const auto& spec : own_commands())
    if (spec.kind == CommandKind::Quick) quick_rows.insert(spec.name);
  for (const auto& call : quick_calls()) called.insert(call.command);
  EXPECT_EQ(quick_rows, called) << "every quick row is called below, and only those";

  auto app = start_app();
  std::map<std::string, Json> earlier;
  for (const auto& call : quick_calls()) {
    Json args = call.args(earlier);
    Answer answer;
    auto refused = refused_waits([&] { answer = dispatch(*app, call.command, args); });
    EXPECT_EQ(refused, std::vector<long>{}) << call.command << " waited on another process (system call numbers)";
    EXPECT_TRUE(answer.answered) << call.command << " was not answered within the dispatcher's call";
    EXPECT_TRUE(answer.ok) << call.command << ": " << answer.value.dump();
    earlier[call.command] = answer.value;
  }
  // The calls did what they say: the event reached the window, the menu speaks the new locale.
  auto main = std::dynamic_pointer_cast<appshell::HeadlessWindow>(app->window("main"));
  ASSERT_EQ(main->events().size(), 1u);
  EXPECT_EQ(main->events()[0].name, "larkspan://local-hotkey");
  EXPECT_EQ(dispatch(*app, "get_shell_locale", Json::object()).value, "zh-CN");
}

// Arguments that pass a row's decoding: each required argument with a plain value of its type.
Json plain_args(const CommandSpec& spec) {
  Json args = Json::object();
  for (const auto& arg : spec.args) {
    if (!arg.required) continue;
    switch (arg.type) {
      case ArgType::Text: args[arg.key] = "probe"; break;
      case ArgType::Boolean: args[arg.key] = false; break;
      case ArgType::U32:
      case ArgType::U64: args[arg.key] = 1; break;
      case ArgType::TextList: args[arg.key] = Json::array({"probe"}); break;
      case ArgType::Any: args[arg.key] = Json::object(); break;
      case ArgType::Record: ADD_FAILURE() << spec.name << ": no plain value for a record"; break;
    }
  }
  return args;
}

TEST(CommandKinds, EveryWaitingRowIsCaughtWaitingByTheSameFilter) {
  // A daemon that the runtime file names (the filter refuses the connection), and a program for the
  // clipboard and the toast to find.
  TempAgentHome home;
  agent::testing::LoopbackServer daemon(
      [](const std::string&) { return agent::testing::http_answer("{\"ok\":true}"); });
  home.write_runtime(daemon.port());
  agent::testing::write_file(home.path() / "bin" / "powershell", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(home.path() / "bin" / "powershell", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  larkspan::testing::ScopedEnv search("PATH", (home.path() / "bin").string() + ":" + (path ? path : ""));
  auto app = start_app();
  // Made-up rows that wait through the base layer's own facilities.
  std::vector<CommandSpec> rows = {
      waiting_command("made_up_child", {},
                      [](appshell::App&, const CommandArgs&) -> CommandResult {
                        (void)run_child("/bin/true", ChildRun{}, ChildClock::now() + std::chrono::seconds(5));
                        return Json(nullptr);
                      }),
      waiting_command("made_up_daemon_call", {},
                      [](appshell::App&, const CommandArgs&) -> CommandResult {
                        (void)agent::call_agentd_rpc("status", Json::object(), 1);
                        return Json(nullptr);
                      }),
      waiting_command("made_up_sleep", {},
                      [](appshell::App&, const CommandArgs&) -> CommandResult {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        return Json(nullptr);
                      }),
  };
  size_t waiting = 0;
  for (const auto& spec : own_commands()) {
    if (spec.kind != CommandKind::Waiting) continue;
    rows.push_back(spec);
    ++waiting;
  }
  EXPECT_GE(waiting, 20u);
  for (const auto& spec : rows) {
    auto args = decode_args(spec.name, spec.args, plain_args(spec));
    ASSERT_TRUE(args) << args.error();
    auto refused = refused_waits([&] { (void)spec.body(*app, *args); });
    EXPECT_FALSE(refused.empty()) << spec.name << " is marked as waiting but made no wait the filter sees";
  }
}

}  // namespace
}  // namespace larkspan
