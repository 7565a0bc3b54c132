#include "appshell/local_assets.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "base/glib_handles.hpp"
#include "temp_tree.hpp"

namespace appshell {
namespace {

namespace fs = std::filesystem;
using larkspan::tools::TempTree;

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

std::string encode_all(const std::string& path) {
  return std::string("/") + larkspan::GCharPtr(g_uri_escape_string(path.c_str(), nullptr, FALSE)).get();
}

// Real files: the two served folders, a folder beside them with a secret, and links between them.
class LocalAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.write("data/app/notes/a.txt", "note a");
    m_tree.write("data/app/a b.txt", "spaced");
    m_tree.write("data/app/.hidden", "hidden");
    m_tree.write("data/app/%2e%2e/x", "literal");
    m_tree.write("data/appx/other.txt", "sibling");
    m_tree.write("opt/resources/icon.png", "png");
    m_tree.write("outside/secret.txt", "secret");
    fs::create_symlink(root() / "outside/secret.txt", root() / "data/app/link-out");
    fs::create_symlink(root() / "outside", root() / "data/app/dir-out");
    fs::create_symlink("notes/a.txt", root() / "data/app/link-in");
    fs::create_symlink(root() / "data/app", root() / "app-alias");
    ASSERT_EQ(::mkfifo((root() / "data/app/fifo").c_str(), 0600), 0);
    m_folders = {{"APPDATA", root() / "data/app"}, {"RESOURCE", root() / "opt/resources"}};
  }

  fs::path root() const { return m_tree.root(); }

  // "ok:<content>" or the error's code.
  std::string open(const std::string& url_path, const PathVariables* folders = nullptr) {
    auto file = open_local_asset(url_path, m_scope, folders ? *folders : m_folders);
    if (!file) return file.error().code;
    return "ok:" + read_all(file->release());
  }

  TempTree m_tree;
  std::vector<std::string> m_scope = {"$APPDATA/**", "$RESOURCE/**"};
  PathVariables m_folders;
};

TEST_F(LocalAssetsTest, ServesFilesBelowTheTwoFoldersAndRefusesEverythingElse) {
  const std::string r = root().string();
  const std::pair<std::string, std::string> cases[] = {
      {r + "/data/app/notes/a.txt", "ok:note a"},
      {r + "/opt/resources/icon.png", "ok:png"},
      {encode_all(r + "/data/app/notes/a.txt"), "ok:note a"},  // the whole path encoded, "/" as %2F
      {r + "/data/app/a%20b.txt", "ok:spaced"},
      {r + "/data/app/.hidden", "ok:hidden"},
      {r + "/data/app/link-in", "ok:note a"},  // a link that stays inside
      {r + "//data/app//notes/a.txt", "ok:note a"},
      // Out through "..", plain or encoded, in any letter case.
      {r + "/data/app/../../outside/secret.txt", "asset_forbidden"},
      {r + "/data/app/%2e%2e/%2e%2e/outside/secret.txt", "asset_forbidden"},
      {r + "/data/app/%2E%2E%2F%2E%2E%2Foutside%2Fsecret.txt", "asset_forbidden"},
      {r + "/data/app/./notes/a.txt", "asset_forbidden"},
      // Decoded once: "%252e%252e" is the folder named "%2e%2e", not "..".
      {r + "/data/app/%252e%252e/x", "ok:literal"},
      // Out through a symbolic link, to a file or through a folder.
      {r + "/data/app/link-out", "asset_forbidden"},
      {r + "/data/app/dir-out/secret.txt", "asset_forbidden"},
      // Outside, existing or not, and the folders themselves.
      {r + "/outside/secret.txt", "asset_forbidden"},
      {r + "/outside/missing.txt", "asset_forbidden"},
      {r + "/data/appx/other.txt", "asset_forbidden"},
      {r + "/data/app", "asset_forbidden"},
      {"/etc/passwd", "asset_forbidden"},
      // Malformed.
      {"relative/a.txt", "asset_forbidden"},
      {"", "asset_forbidden"},
      {r + "/data/app/notes/a.txt%00.png", "asset_forbidden"},
      {r + "/data/app/%zz", "asset_forbidden"},
      {"/" + std::string(20000, 'a'), "asset_forbidden"},
      // Inside, but no regular file: a missing file, a folder, a FIFO (which must not block).
      {r + "/data/app/missing.txt", "asset_not_found"},
      {r + "/data/app/notes", "asset_not_found"},
      {r + "/data/app/fifo", "asset_not_found"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(open(path), expected) << path;
}

TEST_F(LocalAssetsTest, FoldersCompareAtTheirRealLocation) {
  // The application-data folder given through a link: files are found by either name.
  PathVariables aliased = {{"APPDATA", root() / "app-alias"}};
  EXPECT_EQ(open(root().string() + "/app-alias/notes/a.txt", &aliased), "ok:note a");
  EXPECT_EQ(open(root().string() + "/data/app/notes/a.txt", &aliased), "ok:note a");
  EXPECT_EQ(open(root().string() + "/app-alias/link-out", &aliased), "asset_forbidden");
  // Without the folders, or with folders that do not exist, nothing is served.
  PathVariables none;
  EXPECT_EQ(open(root().string() + "/data/app/notes/a.txt", &none), "asset_forbidden");
  PathVariables missing = {{"APPDATA", root() / "nowhere"}};
  EXPECT_EQ(open(root().string() + "/data/app/notes/a.txt", &missing), "asset_forbidden");
}

TEST(LocalAssetFolders, AppDataIsTheIdentifierFolderOfTheDataHome) {
  PathVariables folders = local_asset_folders("com.example.app");
  EXPECT_EQ(folders.at("APPDATA"), fs::path(g_get_user_data_dir()) / "com.example.app");
  EXPECT_EQ(folders.at("RESOURCE").filename(), "resources");
}

}  // namespace
}  // namespace appshell
