/*
 * Tests the claim that lets one instance run per folder, over a real lock file and Unix socket. A
 * first claim yields a guard, which must be listening before later claims can hand over their
 * arguments and working folder; these arrive on the runtime's main thread in an inbox the tests
 * wait on. Bare sockets, hand-held locks and a scripted fake instance play the dead, silent, slow
 * and flooding peers, against which a claim must still end in a hand-off or a known reason.
 * Start-up runs in forked children, and the plugin and the choice of folder come last.
 */
#include "appshell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <mutex>

#include "appshell/testing/test_app.hpp"

namespace appshell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A fresh folder per test; the instance folder is created inside it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp creates the folder and writes its final name over the X's, so the pattern has to be
    // a writable string.
    std::string pattern = (fs::temp_directory_path() / "larkspan-si-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code, a folder that cannot be removed is ignored instead of throwing out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Collects delivered launches and the thread they ran on.
class Inbox {
 public:
  // Both lists grow under one lock, so the same index in each belongs to the same delivery.
  void take(Launch launch, std::thread::id thread) {
    std::lock_guard lock(m_mutex);
    m_launches.push_back(std::move(launch));
    m_threads.push_back(thread);
    m_cv.notify_all();
  }
  // Returns a copy of all launches so far, which may be more than `count`. There is no time limit,
  // so ask only for launches that must arrive; a missing one leaves the test waiting.
  std::vector<Launch> wait_for(size_t count) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_launches.size() >= count; });
    return m_launches;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Launch> m_launches;
  std::vector<std::thread::id> m_threads;
};

// Null when the claim failed or was handed off, so callers assert on the result. The check here is
// an EXPECT because gtest's ASSERT macros need a function that returns void.
std::unique_ptr<InstanceGuard> primary(const InstancePaths& paths) {
  auto claim = claim_single_instance(paths, Launch{{"/opt/larkspan/larkspan"}, "/"});
  EXPECT_TRUE(claim.has_value()) << claim.error();
  if (!claim || !std::holds_alternative<std::unique_ptr<InstanceGuard>>(*claim)) return nullptr;
  return std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim));
}

class SingleInstance : public ::testing::Test {
 protected:
  // Declared before `paths`, which is built from it, and so destroyed after all the other members.
  TempDir temp;
  InstancePaths paths = instance_paths_in(temp.path() / "larkspan");
  larkspan::testing::MainThreadRuntime runtime;
  Inbox inbox;

  // The callback captures the fixture and fills its inbox. Tests hold the guard in a local or a
  // temporary, which ends before the fixture's members do.
  std::unique_ptr<InstanceGuard> listening_primary() {
    auto guard = primary(paths);
    if (guard)
      guard->listen(runtime, [this](Launch launch) { inbox.take(std::move(launch), std::this_thread::get_id()); });
    return guard;
  }
};

TEST_F(SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderToTheRunningOneOnItsMainThread) {
  auto guard = listening_primary();
  ASSERT_TRUE(guard);
  struct stat info {};
  ASSERT_EQ(::stat(paths.dir.c_str(), &info), 0);
  // The mask drops the file type bits; the claim itself must have created the folder for its owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Spaces, `&`, `=` and an upper-case scheme would show up any quoting, splitting or normalising
  // on the way.
  Launch second{{"/opt/larkspan/larkspan", "--x", "larkspan://auth/desktop/callback?a=1&b=2", "LARKSPAN://task/7"},
                "/home/someone/dir with space"};
  auto claim = claim_single_instance(paths, second);
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOff>(*claim));
  Launch third{{"/opt/larkspan/larkspan"}, "/"};
  // Claimed only after the second claim has returned, which is why the launches can be compared by
  // index below.
  ASSERT_TRUE(claim_single_instance(paths, third).has_value());

  auto launches = inbox.wait_for(2);
  EXPECT_EQ(launches[0].args, second.args);
  EXPECT_EQ(launches[0].cwd, second.cwd);
  EXPECT_EQ(launches[1].args, third.args);
  EXPECT_THAT(inbox.threads(), ElementsAre(runtime.main_thread_id(), runtime.main_thread_id()));
}

TEST_F(SingleInstance, ArgumentsThatAreNotUtf8ArriveWithReplacementCharacters) {
  auto guard = listening_primary();
  ASSERT_TRUE(guard);
  // The literal is split because a hex escape takes every hex digit that follows: written
  // together, the `b` would become part of `\xff`.
  ASSERT_TRUE(claim_single_instance(paths, Launch{{"larkspan",
                                                   "a\xff"
                                                   "b",
                                                   "larkspan://x"},
                                                  "/"})
                  .has_value());
  auto launches = inbox.wait_for(1);
  // The single invalid byte becomes U+FFFD, three bytes in UTF-8, while its neighbours and the
  // other arguments stay as they were.
  EXPECT_THAT(launches[0].args, ElementsAre("larkspan",
                                            "a\xEF\xBF\xBD"
                                            "b",
                                            "larkspan://x"));
}

TEST_F(SingleInstance, AStaleSocketIsReplacedAndServesLaterLaunches) {
  fs::create_directories(paths.dir);
  {
    // A socket file whose owner is gone: bound, then closed without removing it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, paths.socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // bind() fails on a path that already exists, so the new primary can only listen if it clears
  // this leftover first.
  ASSERT_TRUE(fs::exists(paths.socket));
  auto guard = listening_primary();
  ASSERT_TRUE(guard);
  auto claim = claim_single_instance(paths, Launch{{"larkspan", "larkspan://after-stale"}, "/tmp"});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOff>(*claim));
  EXPECT_EQ(inbox.wait_for(1)[0].args.back(), "larkspan://after-stale");
}

TEST_F(SingleInstance, TheNextLaunchRunsOnceTheRunningOneHasEnded) {
  auto guard = listening_primary();
  ASSERT_TRUE(guard);
  // Ending the guard must both remove the socket file and give up the claim, or the second primary
  // below would come back null.
  guard.reset();
  EXPECT_FALSE(fs::exists(paths.socket));
  EXPECT_TRUE(listening_primary());
}

TEST_F(SingleInstance, AnUnreachableRunningInstanceIsAnErrorNotAHandOff) {
  fs::create_directories(paths.dir);
  int holder = ::open(paths.lock.c_str(), O_RDWR | O_CREAT, 0600);
  // flock belongs to the open file, not the process, so a lock taken through this descriptor
  // conflicts with a claim that opens the file again in the same process.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);  // a running instance that does not listen
  auto claim = claim_single_instance(paths, Launch{{"larkspan"}, "/"}, ClaimOptions{3, std::chrono::milliseconds(1)});
  ASSERT_FALSE(claim.has_value());
  EXPECT_THAT(claim.error(), ::testing::HasSubstr("cannot reach the running instance"));
  ::close(holder);
}

// Clients that connect and stall, or drip their bytes, or send too much, hold up neither the
// running instance nor a real later launch.
TEST_F(SingleInstance, StuckClientsDoNotHoldUpALaterLaunch) {
  auto guard = listening_primary();
  ASSERT_TRUE(guard);
  // Connects and sends nothing; the caller owns the returned descriptor.
  auto connect_raw = [this] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, paths.socket.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(connect_raw());
  const int dripping = connect_raw();
  // Declared before the thread that reads it, so the jthread is joined before the flag goes away.
  std::atomic<bool> done{false};
  std::jthread drip([&] {
    // The text is a complete launch of 49 bytes, so at 400 ms a byte it needs about 19.6 s. A time
    // limit that started again with each byte would never end this client.
    for (char byte : std::string(R"({"args":["larkspan","larkspan://drip"],"cwd":"/"})")) {
      // MSG_NOSIGNAL turns a connection closed by the instance into a failed send, which ends the
      // loop, where SIGPIPE would end the test program.
      if (done || ::send(dripping, &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  });
  const int flooding = connect_raw();
  const std::string chunk(1 << 16, '[');
  // Offers up to 20 chunks of 64 KiB, 1.25 MiB of opening brackets. MSG_DONTWAIT ends the loop
  // once the socket buffer is full, so the test does not block on its own flood.
  for (int i = 0; i < 20 && ::send(flooding, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0; ++i) {
  }

  const auto started = std::chrono::steady_clock::now();
  auto claim = claim_single_instance(paths, Launch{{"larkspan", "larkspan://real"}, "/"});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOff>(*claim));
  EXPECT_EQ(inbox.wait_for(1)[0].args.back(), "larkspan://real");
  // Well below the time the dripping client needs, so the real launch cannot have queued behind
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  // The stalled ones were let go by their deadline: each sees its connection closed.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 3000), 1);
    char byte;
    // Zero bytes means the other end closed the connection in order; nothing was sent to the idle
    // client first.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
  done = true;
  ::close(dripping);
  ::close(flooding);
  // The real launch is already there, so this returns at once, and a second entry could only come
  // from the dripping or flooding client.
  EXPECT_EQ(inbox.wait_for(1).size(), 1u) << "a launch that never completed was delivered";
}

// A stand-in for a running instance: holds the lock and answers every launch its own way.
class FakeRunningInstance {
 public:
  FakeRunningInstance(const InstancePaths& paths, std::function<void(int)> answer)
      : m_answer(std::move(answer)), m_socket(paths.socket) {
    fs::create_directories(paths.dir);
    ::chmod(paths.dir.c_str(), 0700);
    m_lock = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(m_lock, LOCK_EX | LOCK_NB), 0);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, paths.socket.c_str());
    EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_listener, 16), 0);
    m_thread = std::jthread([this](std::stop_token stop) {
      // The 50 ms poll lets the thread notice a stop request even when no client connects.
      while (!stop.stop_requested()) {
        pollfd ready{m_listener, POLLIN, 0};
        if (::poll(&ready, 1, 50) != 1) continue;
        const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        // Clients are answered one at a time on this thread. The answer only borrows the
        // descriptor, which is closed after it returns.
        m_answer(peer);
        ::close(peer);
      }
    });
  }
  ~FakeRunningInstance() {
    // The thread is joined before the listener it polls is closed. Removing the socket file and
    // closing the lock then let the next fake bind and lock the same paths.
    m_thread.request_stop();
    m_thread.join();
    ::close(m_listener);
    ::unlink(m_socket.c_str());
    ::close(m_lock);
  }

 private:
  std::function<void(int)> m_answer;
  fs::path m_socket;
  int m_lock = -1;
  int m_listener = -1;
  std::jthread m_thread;
};

// However and whenever the running instance fails to confirm, the later launch fails with the same
// reason, and within its one deadline even when the instance answers a byte at a time.
TEST_F(SingleInstance, AnUnconfirmedHandOffFailsWithOneReasonWithinItsDeadline) {
  // Returns once the launching side stops sending or hangs up, so whatever a case sends afterwards
  // follows the whole launch.
  const auto read_launch = [](int peer) {
    char buffer[4096];
    while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
    }
  };
  const std::vector<std::pair<std::string, std::function<void(int)>>> cases{
      {"hangs up at once", [](int) {}},
      {"reads the launch and hangs up", read_launch},
      {"answers something else",
       [&](int peer) {
         read_launch(peer);
         (void)::send(peer, "no\n", 3, MSG_NOSIGNAL);
       }},
      {"drips its confirmation past the deadline",
       [&](int peer) {
         read_launch(peer);
         // Three bytes 250 ms apart take 750 ms against a deadline of 400 ms. Each gap alone is
         // shorter than the deadline, so a limit applied to single reads would wrongly accept this
         // answer.
         for (char byte : std::string("ok\n")) {
           std::this_thread::sleep_for(std::chrono::milliseconds(250));
           if (::send(peer, &byte, 1, MSG_NOSIGNAL) != 1) return;
         }
       }},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    FakeRunningInstance running(paths, answer);
    // Repeated because a hang-up may land before, during or after the sending, and each timing has
    // to give the same reason.
    for (int round = 0; round < 10; ++round) {
      const auto started = std::chrono::steady_clock::now();
      auto claim = claim_single_instance(paths, Launch{{"larkspan", "larkspan://x"}, "/"},
                                         ClaimOptions{3, std::chrono::milliseconds(1), std::chrono::milliseconds(400)});
      ASSERT_FALSE(claim.has_value());
      EXPECT_EQ(claim.error(), "the running instance did not confirm the launch");
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
  }
}

TEST_F(SingleInstance, AFolderThatIsNotOursIsRefused) {
  fs::create_directories(temp.path() / "elsewhere");
  // The link leads to a real folder of this same user, so only the link itself can be the ground
  // for refusal.
  fs::create_directory_symlink(temp.path() / "elsewhere", paths.dir);
  auto claim = claim_single_instance(paths, Launch{{"larkspan"}, "/"});
  ASSERT_FALSE(claim.has_value());
  EXPECT_THAT(claim.error(), ::testing::HasSubstr("is not a folder owned by this user"));
}

TEST_F(SingleInstance, AnOpenFolderIsClosedToOthers) {
  fs::create_directories(paths.dir);
  fs::permissions(paths.dir, fs::perms::all);
  // The guard is a temporary and is gone after this statement; the tightened permissions must
  // remain on the folder.
  ASSERT_TRUE(listening_primary());
  EXPECT_EQ(fs::status(paths.dir).permissions(), fs::perms::owner_all);
}

// Start-up's view, in real child processes: exit 0 after a hand-off, 1 with the reason otherwise.
TEST_F(SingleInstance, StartUpEndsASecondProcessWithTheRightExitCode) {
  // The fast style forks without running the test again from its start, so the child uses the same
  // paths and finds the parent's guard listening.
  GTEST_FLAG_SET(death_test_style, "fast");
  auto guard = listening_primary();
  ASSERT_TRUE(guard);
  EXPECT_EXIT(ensure_single_instance(paths, Launch{{"larkspan", "larkspan://from-child"}, "/srv"}),
              ::testing::ExitedWithCode(0), "");
  auto launches = inbox.wait_for(1);
  EXPECT_EQ(launches[0].args.back(), "larkspan://from-child");
  EXPECT_EQ(launches[0].cwd, "/srv");
}

TEST_F(SingleInstance, StartUpReportsAFailedHandOffAndExitsNonZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  fs::create_directories(paths.dir);
  int holder = ::open(paths.lock.c_str(), O_RDWR | O_CREAT, 0600);
  // The child inherits this descriptor, but its claim opens the lock file anew and so still meets
  // the lock.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EXIT(ensure_single_instance(paths, Launch{{"larkspan"}, "/"}, ClaimOptions{3, std::chrono::milliseconds(1)}),
              ::testing::ExitedWithCode(1), "single-instance check failed: cannot reach the running instance");
  ::close(holder);
}

TEST_F(SingleInstance, ThePluginClaimsAtBuildAndDeliversLaterLaunchesToTheApp) {
  larkspan::testing::TestApp app;
  Plugin plugin =
      single_instance_plugin([this](App&, Launch launch) { inbox.take(std::move(launch), std::this_thread::get_id()); },
                             paths, Launch{{"larkspan"}, "/"});
  EXPECT_EQ(plugin.name, "single-instance");
  ASSERT_TRUE(plugin.init);
  ASSERT_TRUE(plugin.init(app).has_value());

  ASSERT_TRUE(claim_single_instance(paths, Launch{{"larkspan", "larkspan://one"}, "/w"}).has_value());
  auto launches = inbox.wait_for(1);
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"larkspan", "larkspan://one"}));
  // Delivery follows the runtime of the app given to `init`, not the fixture's own `runtime`.
  EXPECT_THAT(inbox.threads(),
              ElementsAre(static_cast<larkspan::testing::MainThreadRuntime&>(app.runtime()).main_thread_id()));
}

TEST(InstancePaths, UseTheRuntimeFolderOrAPrivateFolderUnderTmp) {
  const std::string fallback = "/tmp/larkspan-" + std::to_string(::geteuid());
  {
    larkspan::testing::ScopedEnv env{{"XDG_RUNTIME_DIR", "/run/user/1000"}};
    EXPECT_EQ(instance_paths("larkspan").socket, "/run/user/1000/larkspan/instance.sock");
    EXPECT_EQ(instance_paths("larkspan").lock, "/run/user/1000/larkspan/instance.lock");
  }
  // Unset, relative and too long all fall back. The last gives 101 characters plus
  // `/larkspan/instance.sock`, 124 in all, while a Unix socket address holds 108 bytes on Linux.
  for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{"relative/dir"},
                                           std::optional<std::string>{"/" + std::string(100, 'r')}}) {
    larkspan::testing::ScopedEnv env{{"XDG_RUNTIME_DIR", value}};
    EXPECT_EQ(instance_paths("larkspan").dir, fallback) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace appshell
