// Tray icon folders left by earlier runs: only this user's folders of ended processes go, and nothing is
// reached through a symbolic link.
#include "appshell/tray_folders.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "base/testing/scoped_env.hpp"

namespace appshell {
namespace {

namespace fs = std::filesystem;

class TrayFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/larkspan-tray-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_base = m_root / "run";
    fs::create_directories(m_base);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  fs::path folder(uid_t uid, pid_t pid, bool with_icon = true) {
    fs::path dir = tray_folder(m_base, uid, pid);
    fs::create_directories(dir);
    if (with_icon) std::ofstream(dir / "icon-0.png") << "png";
    return dir;
  }

  fs::path m_root;
  fs::path m_base;
};

TEST_F(TrayFolders, NamesTheFolderByUserAndProcess) {
  EXPECT_EQ(tray_folder("/run/user/1000", 1000, 4242), fs::path("/run/user/1000/larkspan-tray-1000-4242"));
}

TEST_F(TrayFolders, RemovesOnlyThisUsersFoldersOfEndedProcesses) {
  const uid_t me = ::geteuid();
  const pid_t self = 500;
  const std::set<pid_t> running = {self, 600};
  fs::path ended = folder(me, 700);
  fs::path ended_empty = folder(me, 701, false);
  fs::path own = folder(me, self);
  fs::path running_other = folder(me, 600);
  fs::path other_user = folder(me + 1, 700);
  // Names that only look like ours.
  fs::create_directories(m_base / ("larkspan-tray-" + std::to_string(me) + "-700x"));
  fs::create_directories(m_base / ("larkspan-tray-" + std::to_string(me) + "-"));
  fs::create_directories(m_base / ("larkspan-tray-" + std::to_string(me) + "-0702"));
  std::ofstream(m_base / ("larkspan-tray-" + std::to_string(me) + "-703")) << "a file, not a folder";
  // A link in place of an ended process's folder: neither it nor what it points at is touched.
  fs::path elsewhere = m_root / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "keep";
  fs::create_directory_symlink(elsewhere, m_base / ("larkspan-tray-" + std::to_string(me) + "-704"));
  // A folder inside a folder is none of ours: the files go, the folders stay.
  fs::path nested = folder(me, 705);
  fs::create_directories(nested / "inner");

  std::size_t removed = remove_ended_tray_folders(m_base, me, self, [&](pid_t pid) { return running.contains(pid); });

  EXPECT_EQ(removed, 2u);
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(ended_empty));
  EXPECT_TRUE(fs::exists(own / "icon-0.png"));
  EXPECT_TRUE(fs::exists(running_other / "icon-0.png"));
  EXPECT_TRUE(fs::exists(other_user / "icon-0.png"));
  EXPECT_TRUE(fs::exists(m_base / ("larkspan-tray-" + std::to_string(me) + "-700x")));
  EXPECT_TRUE(fs::exists(m_base / ("larkspan-tray-" + std::to_string(me) + "-")));
  EXPECT_TRUE(fs::exists(m_base / ("larkspan-tray-" + std::to_string(me) + "-0702")));
  EXPECT_TRUE(fs::is_regular_file(m_base / ("larkspan-tray-" + std::to_string(me) + "-703")));
  EXPECT_TRUE(fs::is_symlink(m_base / ("larkspan-tray-" + std::to_string(me) + "-704")));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
  EXPECT_TRUE(fs::exists(nested / "inner"));
  EXPECT_FALSE(fs::exists(nested / "icon-0.png"));
}

// A folder named for this user but owned by another (a shared temporary folder) is left alone.
TEST_F(TrayFolders, LeavesAFolderOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
  fs::path planted = folder(::geteuid(), 800);
  ASSERT_EQ(::chown(planted.c_str(), 12345, 12345), 0);
  EXPECT_EQ(remove_ended_tray_folders(m_base, ::geteuid(), 1, [](pid_t) { return false; }), 0u);
  EXPECT_TRUE(fs::exists(planted / "icon-0.png"));
  EXPECT_FALSE(remove_tray_folder(m_base, planted.filename().string(), ::geteuid()));
}

TEST_F(TrayFolders, RemovesThisProcesssFolderAtQuit) {
  larkspan::testing::ScopedEnv env{{"XDG_RUNTIME_DIR", m_base.string()}};
  fs::path own = folder(::geteuid(), ::getpid());
  EXPECT_EQ(own_tray_folder(), own);
  remove_own_tray_folder();
  EXPECT_FALSE(fs::exists(own));
  // Nothing to remove is no failure.
  EXPECT_TRUE(remove_tray_folder(m_base, own.filename().string(), ::geteuid()));
}

TEST_F(TrayFolders, TellsARunningProcessFromAnEndedOne) {
  EXPECT_TRUE(process_alive(::getpid()));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_alive(child));
}

}  // namespace
}  // namespace appshell
