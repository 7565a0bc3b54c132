// Renaming the device in config.json, and the credentials' params.
#include "agent/device.hpp"

#include <sys/stat.h>

#include <array>
#include <thread>

#include <gtest/gtest.h>

#include "agent/home.hpp"
#include "agent/lifecycle.hpp"
#include "agent/rpc_client.hpp"
#include "agent/testing/temp_home.hpp"

namespace larkspan::agent {
namespace {

using testing::TempAgentHome;

// Unsorted and on one line, so that a rewrite shows in the text even if no value changed. The
// members outside "device" let the tests see that a rename carries them over.
constexpr const char* kConfigured =
    R"({"skills":{"entries":{}},"device":{"serverUrl":"http://s","deviceId":"d","deviceToken":"t","fingerprint":"f"},"daemon":{"port":45000,"authToken":"x"},"list":[]})";

struct RenameCase {
  const char* config;  // nullptr: no file
  const char* name;
  const char* error;  // nullptr: success
};
void PrintTo(const RenameCase& c, std::ostream* os) {
  *os << (c.config ? c.config : "<none>") << " / '" << c.name << "'";
}

class RenameDevice : public ::testing::TestWithParam<RenameCase> {};

TEST_P(RenameDevice, FailsWithoutTouchingTheFile) {
  TempAgentHome home;
  if (GetParam().config) home.write("config.json", GetParam().config);
  // This overload finds its file through agent_config_path(), so the test relies on TempAgentHome
  // having made its folder the agent home.
  auto renamed = update_local_device_name(GetParam().name);
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(to_wire(renamed.error()), GetParam().error);
  if (GetParam().config) {
    // Compared byte for byte: even the unparsable "not json" must stay as it was.
    EXPECT_EQ(read_text_file(home.path() / "config.json"), GetParam().config);
  } else {
    // The lock file may appear here, since the lock is taken before the read, but config.json must
    // not.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "config.json"));
  }
}

// The two error codes mark different stages. A present "device" that is no object, null included,
// gives device_config_invalid; a missing one is taken as empty and fails on its credentials, as do
// an empty token and a numeric deviceId. "[1,2]" is valid JSON but no object, so it ends like a
// missing file.
INSTANTIATE_TEST_SUITE_P(Errors, RenameDevice,
                         ::testing::Values(RenameCase{kConfigured, "  \t ", "device_name_required"},
                                           RenameCase{nullptr, "Box", "device_not_configured"},
                                           RenameCase{"not json", "Box", "device_not_configured"},
                                           RenameCase{"[1,2]", "Box", "device_not_configured"},
                                           RenameCase{R"({"device":"box"})", "Box", "device_config_invalid"},
                                           RenameCase{R"({"device":null})", "Box", "device_config_invalid"},
                                           RenameCase{R"({"daemon":{"port":45000}})", "Box", "device_not_configured"},
                                           RenameCase{R"({"device":{"serverUrl":"s","deviceId":"d","deviceToken":""}})",
                                                      "Box", "device_not_configured"},
                                           RenameCase{R"({"device":{"serverUrl":"s","deviceId":5,"deviceToken":"t"}})",
                                                      "Box", "device_not_configured"}));

TEST(RenameDevice, RewritesTheWholeFileSortedAndIndentedWithOwnerOnlyAccess) {
  TempAgentHome home;
  home.write("config.json", kConfigured);
  auto renamed = update_local_device_name("  Study laptop  ");
  ASSERT_TRUE(renamed.has_value());
  // The reply carries the trimmed name, the same text that is stored.
  EXPECT_EQ(renamed->dump(), R"({"name":"Study laptop","ok":true})");
  // The library keeps object members sorted by key, hence "daemon" before "device" although the
  // input had them the other way round. An empty array or object stays on one line, and no newline
  // ends the file.
  EXPECT_EQ(read_text_file(home.path() / "config.json"),
            "{\n"
            "  \"daemon\": {\n    \"authToken\": \"x\",\n    \"port\": 45000\n  },\n"
            "  \"device\": {\n    \"deviceId\": \"d\",\n    \"deviceToken\": \"t\",\n    \"fingerprint\": \"f\",\n"
            "    \"name\": \"Study laptop\",\n    \"serverUrl\": \"http://s\"\n  },\n"
            "  \"list\": [],\n"
            "  \"skills\": {\n    \"entries\": {}\n  }\n"
            "}");
  struct stat info {};
  ASSERT_EQ(::stat((home.path() / "config.json").c_str(), &info), 0);
  // The mode comes from the temporary file that took the old one's place.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left beside it, only the lock file.
  size_t entries = 0;
  // Each comparison adds 1 for a name other than the lock file's, so 1 means config.json alone.
  for (const auto& e : std::filesystem::directory_iterator(home.path()))
    entries += e.path().filename() != "config.json.lock";
  EXPECT_EQ(entries, 1u);
}

// The program renames the device while the daemon rewrites the same file for its own settings: each
// side's acknowledged changes survive the other's, and temporary files a killed writer left behind
// are gone once the daemon has started.
TEST(RenameDevice, ConcurrentWritesOfProgramAndDaemonLoseNoAcknowledgedChange) {
  TempAgentHome home;
  // The middle of the name is not in the form write_file_atomically gives; the cleanup goes by
  // prefix and suffix alone.
  home.write(".config.json.999.deadbeef.tmp", R"({"device":{"deviceToken":"left behind"}})");
  testing::ScopedEnv node("LARKSPAN_NODE_PATH", std::nullopt);
  home.write("config.json", R"({"device":{"serverUrl":"http://s","deviceId":"d","deviceToken":"t"}})");
  const auto daemon = ensure_agentd_running();
  ASSERT_TRUE(daemon.has_value()) << to_wire(daemon.error());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config.json.999.deadbeef.tmp"));

  constexpr int kRounds = 25;
  const std::array<const char*, 3> profiles = {"white_collar", "student", "custom"};
  // Each string is written by one thread and read only after the inner block ends, where the
  // jthread destructors join both, so neither needs a mutex.
  std::string last_name;
  std::string last_profile;
  {
    std::jthread program([&] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string name = "name-" + std::to_string(i);
        // Only a change reported as successful is recorded; one that failed promises nothing about
        // the file.
        if (update_local_device_name(name).has_value()) last_name = name;
      }
    });
    std::jthread other([&] {
      for (int i = 0; i < kRounds; ++i) {
        const char* profile = profiles[static_cast<size_t>(i) % profiles.size()];
        if (call_agentd_rpc("update_capability_preferences", Json{{"profile", profile}}, 5).has_value())
          last_profile = profile;
      }
    });
  }
  // The last of the 25 renames, "name-24", must have succeeded. The profile calls may fail now and
  // then, so for them one success is enough; if the last one succeeds, round 24 leaves index 24 %
  // 3 = 0, "white_collar".
  ASSERT_EQ(last_name, "name-" + std::to_string(kRounds - 1));
  ASSERT_FALSE(last_profile.empty());
  // Parsing throws on a half-written file, so this also checks that the text is whole.
  const Json config = Json::parse(read_text_file(home.path() / "config.json"));
  EXPECT_EQ(config["device"]["name"], last_name);
  // The token was in the file before either side wrote, and must outlive both sides' rewrites.
  EXPECT_EQ(config["device"]["deviceToken"], "t");
  EXPECT_EQ(config["capabilities"]["profile"], last_profile);
  // Stopped before the folder is searched, so that a write of the daemon's still under way cannot
  // show up as a leftover.
  ASSERT_TRUE(stop_agentd(daemon->port).has_value());
  for (const auto& e : std::filesystem::directory_iterator(home.path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST(RenameDevice, ReportsAnUnwritableFolderAndKeepsTheOldFile) {
  TempAgentHome home;
  const auto config = home.path() / "sub" / "config.json";
  // Mode 0500 still lets the file be read but no entry be created in the folder. The rename
  // therefore fails as early as the lock file, whose error is reported under the same
  // config_write_failed code as a failed write.
  testing::write_file(config, kConfigured);
  ::chmod((home.path() / "sub").c_str(), 0500);
  auto renamed = update_local_device_name(config, "Box");
  ::chmod((home.path() / "sub").c_str(), 0700);
  // Permission bits do not stop root. The skip and the assertions come after the folder's mode is
  // restored, so an early exit does not leave it read-only.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_FALSE(renamed.has_value());
  EXPECT_TRUE(to_wire(renamed.error()).starts_with("config_write_failed:Permission denied"))
      << to_wire(renamed.error());
  EXPECT_EQ(read_text_file(config), kConfigured);
}

TEST(DeviceCredentials, AbsentExtrasAreNullAndAutoConnectIsTrue) {
  // An absent optional is sent as an explicit null rather than left out, and the empty server URL
  // passes through unchecked.
  EXPECT_EQ(
      device_credentials_params({"", "d", "t", std::nullopt, "linux", std::nullopt, std::nullopt}).dump(),
      R"({"autoConnect":true,"clientVersion":null,"deviceFamily":null,"deviceId":"d","deviceToken":"t","name":null,"platform":"linux","serverUrl":""})");
}

}  // namespace
}  // namespace larkspan::agent
