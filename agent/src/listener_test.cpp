// Who the token goes to: a listener of another user at the recorded port, and runtime records that
// name a pid which is not the daemon holding that port, count as no daemon at all.
#include "agent/listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/device.hpp"
#include "agent/lifecycle.hpp"
#include "agent/rpc_client.hpp"
#include "agent/testing/loopback_server.hpp"
#include "agent/testing/temp_home.hpp"

namespace larkspan::agent {
namespace {

using testing::LoopbackServer;
using testing::ScopedEnv;
using testing::TempAgentHome;

uint16_t free_port() {
  LoopbackServer probe(testing::close_answer());
  return probe.port();
}

// Another local user listening at `port`, answering every connection with a forged result and
// reporting each connection and the bytes it got on its output.
class Impostor {
 public:
  explicit Impostor(uint16_t port) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // runuser and the node it starts, ended together
      ::dup2(out[1], 1);
      const std::string script =
          "const net=require('net');net.createServer(c=>{process.stdout.write('connection\\n');"
          "c.on('data',d=>process.stdout.write(String(d)));"
          "c.end('HTTP/1.1 200 OK\\r\\nContent-Length: 30\\r\\n\\r\\n{\"ok\":true,\"result\":\"forged\"}');})"
          ".listen(+process.argv[1],'127.0.0.1',()=>process.stdout.write('listening\\n'));";
      const std::string port_text = std::to_string(port);
      ::execlp("runuser", "runuser", "-u", "nobody", "--", "node", "-e", script.c_str(), port_text.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    // Waits for "listening" (or the end of the output, when it could not start).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listening() && !ended_ && std::chrono::steady_clock::now() < deadline) read_some(200);
  }
  ~Impostor() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  bool listening() const { return output_.find("listening\n") != std::string::npos; }
  std::string heard() {
    while (read_some(100)) {
    }
    const auto at = output_.find("listening\n");
    return at == std::string::npos ? output_ : output_.substr(at + 10);
  }

 private:
  bool read_some(int wait_ms) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string output_;
};

TEST(AgentdListenerTest, AnotherUsersListenerAtTheRecordedPortNeverGetsTheToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  TempAgentHome home;
  const uint16_t port = free_port();
  Impostor impostor(port);
  ASSERT_TRUE(impostor.listening()) << impostor.heard();
  // The record a crashed daemon left behind.
  home.write("runtime.json", R"({"port":)" + std::to_string(port) + R"(,"token":"secret-token","pid":null})");

  const std::string refused = "port " + std::to_string(port) + " is held by another user (uid ";
  EXPECT_TRUE(check_agentd_listener(port, std::nullopt).error().starts_with(refused));
  EXPECT_FALSE(probe_agentd_health(port));
  const auto call = call_agentd_rpc("write_file", Json{{"path", "/tmp/x"}, {"content", "private"}}, 5);
  ASSERT_FALSE(call.has_value());
  EXPECT_TRUE(to_wire(call.error()).starts_with("agentd_connect_failed:" + refused)) << to_wire(call.error());

  // A command that needs the daemon starts a real one of ours on a port of its own instead.
  ScopedEnv node("LARKSPAN_NODE_PATH", std::nullopt);
  const auto meta = ensure_agentd_running();
  ASSERT_TRUE(meta.has_value()) << to_wire(meta.error());
  EXPECT_NE(meta->port, port);
  const auto status = call_agentd_rpc("get_status", Json::object(), 5);
  ASSERT_TRUE(status.has_value()) << to_wire(status.error());
  EXPECT_EQ(status->at("daemon_port"), meta->port);
  EXPECT_EQ(impostor.heard(), "") << "the impostor was contacted";
  ASSERT_TRUE(stop_agentd(meta->port).has_value());
}

TEST(AgentdListenerTest, ARecordedPidMustBeTheLiveDaemonHoldingThePort) {
  TempAgentHome home;
  ScopedEnv node("LARKSPAN_NODE_PATH", std::nullopt);
  const auto daemon = ensure_agentd_running();
  ASSERT_TRUE(daemon.has_value()) << to_wire(daemon.error());
  ASSERT_TRUE(daemon->pid.has_value());
  EXPECT_TRUE(check_agentd_listener(daemon->port, daemon->pid).has_value());

  LoopbackServer ours(testing::http_answer(R"({"ok":true,"result":"not the daemon"})"));
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string port = std::to_string(ours.port());
  struct Case {
    uint32_t pid;
    std::string error;
  };
  for (const auto& c : {Case{static_cast<uint32_t>(gone), " is not running"},
                        Case{static_cast<uint32_t>(::getpid()), " is not the agent daemon"},
                        Case{*daemon->pid, " does not listen on port " + port}}) {
    const auto checked = check_agentd_listener(ours.port(), c.pid);
    ASSERT_FALSE(checked.has_value()) << c.pid;
    EXPECT_EQ(checked.error(), "process " + std::to_string(c.pid) + " named in runtime.json" + c.error);
    home.write("runtime.json", R"({"port":)" + port + R"(,"token":"t","pid":)" + std::to_string(c.pid) + "}");
    const auto call = call_agentd_rpc("get_status", Json::object(), 5);
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(to_wire(call.error()), "agentd_connect_failed:" + checked.error());
  }
  EXPECT_EQ(ours.requests().size(), 0u);
  EXPECT_TRUE(check_agentd_listener(ours.port(), std::nullopt).has_value());
  home.write("runtime.json", write_runtime_meta(*daemon));
  ASSERT_TRUE(stop_agentd(daemon->port).has_value());
}

}  // namespace
}  // namespace larkspan::agent
