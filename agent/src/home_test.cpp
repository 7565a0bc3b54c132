/*
 * Checks how the agent finds its home folder and how it reads and writes the small record of port,
 * token and pid that names the daemon. Two tables drive the first half: a case sets environment
 * variables or writes files into a temporary home, then calls functions that take no arguments, so
 * the process environment and the disk are the input. The record in runtime.json is tried first,
 * then config.json, then built-in defaults. The last test covers the clean-up of temporary config
 * files, which depends on who holds the config lock.
 */
#include "agent/home.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "agent/testing/temp_home.hpp"

namespace larkspan::agent {
namespace {

using testing::ScopedEnv;
using testing::TempAgentHome;

// nullopt means the variable is not set at all, which is not the same as empty: an empty HOME is
// used, while a missing one lets USERPROFILE decide.
struct HomeCase {
  const char* name;
  std::optional<std::string> larkspan_home;
  std::optional<std::string> home;
  std::optional<std::string> userprofile;
  std::string expected;
};
// gtest finds this through the namespace of HomeCase and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class AgentHomeDirTest : public ::testing::TestWithParam<HomeCase> {};

TEST_P(AgentHomeDirTest, FollowsTheEnvironment) {
  const auto& c = GetParam();
  // All three variables are set or cleared for each case, so nothing from the surrounding shell
  // decides the result. The guards are named so that they last until both expectations have run.
  ScopedEnv a("LARKSPAN_HOME", c.larkspan_home);
  ScopedEnv b("HOME", c.home);
  ScopedEnv d("USERPROFILE", c.userprofile);
  EXPECT_EQ(agent_home_dir().string(), c.expected);
  // Compared as strings because path equality works element by element and would let a doubled
  // slash pass.
  EXPECT_EQ(agent_config_path().string(), (std::filesystem::path(c.expected) / "config.json").string());
}

// LARKSPAN_HOME is trimmed, Unicode spaces included, and used without adding .larkspan; a blank
// value or invalid UTF-8 counts as unset. HOME is not trimmed, so " /h " gives " /h /.larkspan".
// An empty HOME gives plain ".larkspan", since joining to an empty path adds no slash, while with
// nothing set the base is "." and the result "./.larkspan".
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentHomeDirTest,
    ::testing::Values(HomeCase{"trimmed_larkspan_home_as_is", "  /tmp/with space/home \t", "/h", "/u",
                               "/tmp/with space/home"},
                      HomeCase{"unicode_spaces_trimmed", "\u00a0/tmp/home\u3000", "/h", "/u", "/tmp/home"},
                      HomeCase{"blank_larkspan_home_ignored", "   ", "/h", "/u", "/h/.larkspan"},
                      HomeCase{"unicode_blank_larkspan_home_ignored", "\u2003\u00a0", "/h", "/u", "/h/.larkspan"},
                      HomeCase{"empty_larkspan_home_ignored", "", "/h", std::nullopt, "/h/.larkspan"},
                      HomeCase{"home_untrimmed", std::nullopt, " /h ", "/u", " /h /.larkspan"},
                      HomeCase{"empty_home_is_working_dir", std::nullopt, "", "/u", ".larkspan"},
                      HomeCase{"userprofile_without_home", std::nullopt, std::nullopt, "/u", "/u/.larkspan"},
                      HomeCase{"nothing_set", std::nullopt, std::nullopt, std::nullopt, "./.larkspan"},
                      HomeCase{"non_utf8_larkspan_home_unset", "/bad\xff", "/h", std::nullopt, "/h/.larkspan"},
                      HomeCase{"non_utf8_home_unset", std::nullopt, "/bad\xc3", "/u", "/u/.larkspan"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MetaCase {
  const char* name;
  std::optional<std::string> runtime;  // runtime.json text, nullopt: no file
  std::optional<std::string> config;   // config.json text, nullopt: no file
  RuntimeMeta expected;
};
void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class LoadRuntimeMetaTest : public ::testing::TestWithParam<MetaCase> {};

TEST_P(LoadRuntimeMetaTest, ReadsRuntimeFileElseConfig) {
  const auto& c = GetParam();
  TempAgentHome home;
  // An absent file and an empty one are separate cases, so a file is written only when the case
  // has a text for it.
  if (c.runtime) home.write("runtime.json", *c.runtime);
  if (c.config) home.write("config.json", *c.config);
  EXPECT_EQ(load_runtime_meta(), c.expected);
}

const std::string kConfig = R"({"daemon":{"port":45000,"authToken":"cfg-token"},"other":true})";
// Differs from kDefault in port and token, so a result shows which source it came from.
// config.json supplies no pid, hence nullopt.
const RuntimeMeta kFromConfig{45000, "cfg-token", std::nullopt};
const RuntimeMeta kDefault{43110, "", std::nullopt};

// runtime.json is taken whole or not at all: one bad member, a repeated one or text after the
// value drops the record, and config.json decides. For example 70000 is above the 16-bit limit
// 65535 and 4294967296 is one above the largest 32-bit pid, so both end with port 45000.
// config.json is read member by member instead: the port "45000" as a string falls back to 43110,
// while the token "x" beside it is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRuntimeMetaTest,
    ::testing::Values(
        MetaCase{"object_with_extra_member",
                 R"({"port":5123,"token":"abc","extra":[1]})",
                 kConfig,
                 {5123, "abc", std::nullopt}},
        MetaCase{"object_with_pid", " {\"pid\":42,\"token\":\"\",\"port\":1}\n ", kConfig, {1, "", 42u}},
        MetaCase{"object_with_null_pid", R"({"port":7,"token":"t","pid":null})", kConfig, {7, "t", std::nullopt}},
        MetaCase{
            "largest_values", R"({"port":65535,"token":"t","pid":4294967295})", kConfig, {65535, "t", 4294967295u}},
        MetaCase{"array_form", R"([5123,"abc",9])", kConfig, {5123, "abc", 9u}},
        MetaCase{"array_form_null_pid", R"([5123,"abc",null])", kConfig, {5123, "abc", std::nullopt}},
        MetaCase{"port_zero_as_read", R"({"port":0,"token":"t"})", kConfig, {0, "t", std::nullopt}},
        MetaCase{"array_of_two", R"([5123,"abc"])", kConfig, kFromConfig},
        MetaCase{"port_out_of_range", R"({"port":70000,"token":"abc"})", kConfig, kFromConfig},
        MetaCase{"negative_port", R"({"port":-1,"token":"abc"})", kConfig, kFromConfig},
        MetaCase{"float_port", R"({"port":5123.0,"token":"abc"})", kConfig, kFromConfig},
        MetaCase{"token_missing", R"({"port":5123})", kConfig, kFromConfig},
        MetaCase{"token_number", R"({"port":5123,"token":5})", kConfig, kFromConfig},
        MetaCase{"pid_out_of_range", R"({"port":1,"token":"t","pid":4294967296})", kConfig, kFromConfig},
        MetaCase{"pid_string", R"({"port":1,"token":"t","pid":"1"})", kConfig, kFromConfig},
        MetaCase{"member_twice", R"({"port":1,"port":2,"token":"t"})", kConfig, kFromConfig},
        MetaCase{"text_after_object", R"({"port":1,"token":"t"} {})", kConfig, kFromConfig},
        MetaCase{"empty_runtime_file", "", kConfig, kFromConfig},
        MetaCase{"no_runtime_file", std::nullopt, kConfig, kFromConfig},
        MetaCase{"nothing_at_all", std::nullopt, std::nullopt, kDefault},
        MetaCase{"config_not_json", std::nullopt, "{daemon", kDefault},
        MetaCase{"config_array", std::nullopt, "[1,2]", kDefault},
        MetaCase{"config_daemon_not_object", std::nullopt, R"({"daemon":45000})", kDefault},
        MetaCase{"config_port_string",
                 std::nullopt,
                 R"({"daemon":{"port":"45000","authToken":"x"}})",
                 {43110, "x", std::nullopt}},
        MetaCase{"config_port_negative", std::nullopt, R"({"daemon":{"port":-5}})", kDefault},
        MetaCase{"config_port_too_large", std::nullopt, R"({"daemon":{"port":70000}})", kDefault},
        MetaCase{"config_token_not_string",
                 std::nullopt,
                 R"({"daemon":{"port":45001,"authToken":7}})",
                 {45001, "", std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second read must see the new file, so load_runtime_meta may not hold on to an earlier
// result. A plain TEST can share this suite name because the parameterized cases register under
// the prefix Cases/.
TEST(LoadRuntimeMetaTest, FollowsARewrittenRuntimeFile) {
  TempAgentHome home;
  home.write("runtime.json", R"({"port":1000,"token":"a"})");
  EXPECT_EQ(load_runtime_meta().port, 1000);
  home.write("runtime.json", R"({"port":2000,"token":"b"})");
  EXPECT_EQ(load_runtime_meta(), (RuntimeMeta{2000, "b", std::nullopt}));
}

TEST(WriteRuntimeMetaTest, WritesMembersInFieldOrder) {
  // The exact text is compared, which fixes the order port, token, pid; a default nlohmann::json
  // object would sort pid first. A missing pid is written as null rather than left out.
  EXPECT_EQ(write_runtime_meta({5123, "a\"b", std::nullopt}), R"({"port":5123,"token":"a\"b","pid":null})");
  EXPECT_EQ(write_runtime_meta({1, "", 77u}), R"({"port":1,"token":"","pid":77})");
}

// Temporary copies of config.json left by a killed writer go; a writer holding the lock may be
// writing one right now, so nothing is removed while the lock is taken.
TEST(ConfigTemps, LeftoversGoOnlyWhileNobodyHoldsTheLock) {
  TempAgentHome home;
  home.write("config.json", "{}");
  home.write(".config.json.42.a1b2.tmp", R"({"device":{"deviceToken":"t"}})");
  // Belongs to another file name, so the clean-up must leave it even when the lock is free.
  home.write(".other.json.42.tmp", "{}");
  {
    // Held only inside this block; the closing brace releases the lock for the second clean-up.
    auto held = lock_config(home.path() / "config.json");
    ASSERT_TRUE(held.has_value()) << held.error();
    remove_leftover_config_temps(home.path());
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".config.json.42.a1b2.tmp"));
    // A second attempt fails even within the same process, and the 50 ms limit keeps the wait
    // short.
    auto second = lock_config(home.path() / "config.json", std::chrono::milliseconds(50));
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().ends_with("stayed locked for 50 ms")) << second.error();
  }
  remove_leftover_config_temps(home.path());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config.json.42.a1b2.tmp"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".other.json.42.tmp"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "config.json"));
}

}  // namespace
}  // namespace larkspan::agent
