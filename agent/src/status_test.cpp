/*
 * Checks the status code with JSON literals, temporary agent homes and scripted loopback daemons.
 * Parameter tables cover the config readers and the decoding of daemon replies, while single tests
 * walk the branches of build_local_agent_status: daemon down, stop refused, stopped without a
 * restart, and restarted. A test points the code at its daemon by writing the server's port into
 * the runtime file of the temporary home. Setting LARKSPAN_NODE_PATH to a path that does not exist
 * keeps a new daemon from starting. Tests that start one stop it on their last line.
 */
#include "agent/status.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/home.hpp"
#include "agent/lifecycle.hpp"
#include "agent/rpc_client.hpp"
#include "agent/testing/loopback_server.hpp"
#include "agent/testing/temp_home.hpp"
#include "base/json_decode.hpp"

namespace larkspan::agent {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::LoopbackServer;
using testing::ScopedEnv;
using testing::TempAgentHome;

// Uses EXPECT because the ASSERT macros need a function returning void. After a failed parse the
// caller gets a JSON null, so the test goes on and reports its own mismatches too.
Json parse(std::string_view text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

using Strings = std::vector<std::string>;
// The three skills of office_bridge followed by the three of research_assistant, with no overlap.
// The custom profile has the same default packs, so its case expects this list too.
const Strings kWhiteCollarSkills{"Word / DOCX", "Excel / XLSX",        "Nano Pdf",
                                 "Summarize",   "Multi Search Engine", "Openai Whisper"};

// One row of the table: config text in, and the profile, packs and skills expected from it. Both
// lists are compared element by element, so their order matters.
struct CapabilityCase {
  const char* label;
  std::string config;
  std::string profile;
  Strings packs;
  Strings skills;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. It makes a failure show the label instead of a dump of the struct.
void PrintTo(const CapabilityCase& c, std::ostream* os) { *os << c.label; }

class Capabilities : public ::testing::TestWithParam<CapabilityCase> {};

// The skills are derived from the packs just resolved, not from the expected ones, so the two
// functions are checked as the chain that build_local_status uses.
TEST_P(Capabilities, ResolvesProfilePacksAndSkills) {
  const auto& c = GetParam();
  const auto choice = resolve_capabilities(parse(c.config));
  EXPECT_EQ(choice.profile, c.profile);
  EXPECT_EQ(choice.packs, c.packs);
  EXPECT_EQ(recommended_skills(choice.packs), c.skills);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, Capabilities,
    ::testing::Values(
        CapabilityCase{"nothing", "{}", "white_collar", {"office_bridge", "research_assistant"}, kWhiteCollarSkills},
        CapabilityCase{"capabilities not an object",
                       R"({"capabilities":"student"})",
                       "white_collar",
                       {"office_bridge", "research_assistant"},
                       kWhiteCollarSkills},
        CapabilityCase{"student with white space",
                       R"({"capabilities":{"profile":" student\u3000"}})",
                       "student",
                       {"learning_capture", "research_assistant"},
                       {"Obsidian", "Summarize", "Openai Whisper", "Multi Search Engine"}},
        CapabilityCase{"other letter case",
                       R"({"capabilities":{"profile":"Student"}})",
                       "white_collar",
                       {"office_bridge", "research_assistant"},
                       kWhiteCollarSkills},
        CapabilityCase{"custom",
                       R"({"capabilities":{"profile":"\tcustom "}})",
                       "custom",
                       {"office_bridge", "research_assistant"},
                       kWhiteCollarSkills},
        CapabilityCase{"profile not a string",
                       R"({"capabilities":{"profile":1}})",
                       "white_collar",
                       {"office_bridge", "research_assistant"},
                       kWhiteCollarSkills},
        CapabilityCase{"blank packs keep defaults",
                       R"({"capabilities":{"profile":"student","enabledPacks":["", "  ", 3, null]}})",
                       "student",
                       {"learning_capture", "research_assistant"},
                       {"Obsidian", "Summarize", "Openai Whisper", "Multi Search Engine"}},
        CapabilityCase{"empty packs keep defaults",
                       R"({"capabilities":{"enabledPacks":[]}})",
                       "white_collar",
                       {"office_bridge", "research_assistant"},
                       kWhiteCollarSkills},
        CapabilityCase{"packs deduplicated after trimming",
                       R"({"capabilities":{"enabledPacks":["research_assistant"," research_assistant "]}})",
                       "white_collar",
                       {"research_assistant"},
                       {"Summarize", "Multi Search Engine", "Openai Whisper"}},
        CapabilityCase{"packs win over the profile",
                       R"({"capabilities":{"profile":"student","enabledPacks":["advanced_automation"]}})",
                       "student",
                       {"advanced_automation"},
                       {"Agent Browser", "API Gateway", "mcporter", "Skill Vetter", "Find Skills"}},
        CapabilityCase{"unknown pack recommends nothing",
                       R"({"capabilities":{"enabledPacks":["Office_Bridge"]}})",
                       "white_collar",
                       {"Office_Bridge"},
                       {}},
        CapabilityCase{"packs as a string are ignored",
                       R"({"capabilities":{"enabledPacks":"learning_capture"}})",
                       "white_collar",
                       {"office_bridge", "research_assistant"},
                       kWhiteCollarSkills}));

// One row: the config text, and the device summary as JSON text.
struct DeviceCase {
  const char* label;
  std::string config;
  std::string expected;  // the written device
};
// Prints the label for failures, as for CapabilityCase.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.label; }

class LocalDevice : public ::testing::TestWithParam<DeviceCase> {};

// Compares the serialized form, so the order of members counts, and a device token turning up in
// the output would fail the test.
TEST_P(LocalDevice, SummarisesTheConfiguredDevice) {
  std::string out;
  write_local_agent_device(local_device_summary(parse(GetParam().config)), out);
  EXPECT_EQ(out, GetParam().expected);
}

// The summary when nothing usable is configured: empty strings, but autoConnect true, since that
// is the default. The empty-home test below embeds the same text.
const std::string kNoDevice =
    R"({"configured":false,"serverUrl":"","deviceId":"","fingerprint":"","fingerprintVersion":"","name":"","autoConnect":true})";

// The last three rows mark the edges of "configured": an empty token fails, a token of one space
// passes because nothing is trimmed, and a number as serverUrl counts as missing. In "wrong kinds"
// the string "no" does not turn autoConnect off; it falls back to true.
INSTANTIATE_TEST_SUITE_P(
    Configs, LocalDevice,
    ::testing::Values(
        DeviceCase{"no device", "{}", kNoDevice}, DeviceCase{"device not an object", R"({"device":"x"})", kNoDevice},
        DeviceCase{"paired",
                   R"({"device":{"serverUrl":"http://s","deviceId":"d","deviceToken":"t",)"
                   R"("fingerprint":"f","fingerprintVersion":"2","name":"box","autoConnect":false}})",
                   R"({"configured":true,"serverUrl":"http://s","deviceId":"d","fingerprint":"f",)"
                   R"("fingerprintVersion":"2","name":"box","autoConnect":false})"},
        DeviceCase{"empty token is not configured", R"({"device":{"serverUrl":"s","deviceId":"d","deviceToken":""}})",
                   R"({"configured":false,"serverUrl":"s","deviceId":"d","fingerprint":"","fingerprintVersion":"",)"
                   R"("name":"","autoConnect":true})"},
        DeviceCase{"a blank token counts as set", R"({"device":{"serverUrl":"s","deviceId":"d","deviceToken":" "}})",
                   R"({"configured":true,"serverUrl":"s","deviceId":"d","fingerprint":"","fingerprintVersion":"",)"
                   R"("name":"","autoConnect":true})"},
        DeviceCase{"wrong kinds", R"({"device":{"serverUrl":1,"name":null,"autoConnect":"no","deviceToken":"t"}})",
                   kNoDevice}));

// Starts from a device with one member of each sort: a set false, a null, white space, real text
// and a wrong kind. Each call below then meets one of these or a missing key.
TEST(StatusFill, FillsOnlyMissingOrBlankMembers) {
  Json device = parse(R"({"configured":false,"autoConnect":null,"serverUrl":" \t","deviceId":"d",)"
                      R"("fingerprint":5,"name":null})");
  // The member is already false, so the true offered here must not replace it.
  fill_missing_bool_field(device, "configured", true);
  fill_missing_bool_field(device, "autoConnect", false);
  fill_missing_bool_field(device, "extra", true);
  // White space is replaced even when the replacement is empty: " \t" becomes "".
  fill_blank_string_field(device, "serverUrl", "");
  fill_blank_string_field(device, "deviceId", "local");
  // A number is neither missing nor blank, so 5 has to survive.
  fill_blank_string_field(device, "fingerprint", "f");
  fill_blank_string_field(device, "fingerprintVersion", "v");
  fill_blank_string_field(device, "name", "n");
  EXPECT_EQ(device, parse(R"({"configured":false,"autoConnect":false,"extra":true,"serverUrl":"","deviceId":"d",)"
                          R"("fingerprint":5,"fingerprintVersion":"v","name":"n"})"));
}

// With no files in the home, each value must come from a default, including the port.
TEST(LocalStatus, EmptyHomeGivesTheDefaults) {
  TempAgentHome home;
  const LocalAgentStatus s = build_local_status(home.path());
  std::string out;
  write_local_agent_status(s, out);
  const std::string h = home.path().string();
  // Comparing the whole text pins the names, order and defaults of the members, so adding a member
  // to the status means changing this string. The home path is pasted in without JSON escaping,
  // which works as long as it holds no quotes, backslashes or control characters. The platform is
  // fixed as "linux".
  EXPECT_EQ(
      out,
      R"({"platform":"linux","state_dir":")" + h + R"(","skills_dir":")" + h + R"(/skills","mcp_config_path":")" + h +
          R"(/mcp.json","skill_count":0,"mcp_server_count":0,)" + R"("daemon_port":)" +
          std::to_string(kDefaultAgentdPort) +
          R"(,"daemon_running":false,"ws_connected":false,"approval_count":0,)"
          R"("capability_profile":"white_collar","enabled_capability_packs":["office_bridge","research_assistant"],)"
          R"("recommended_skills":["Word / DOCX","Excel / XLSX","Nano Pdf","Summarize","Multi Search Engine",)"
          R"("Openai Whisper"],"device_configured":false,"device":)" +
          kNoDevice +
          R"(,"managed_python":{"source":"python-build-standalone","installed":false,"path":null,)"
          R"("executable":null,"release_tag":null,"asset_name":null,"target_triple":null,"version_prefix":null,)"
          R"("installed_at":null,"installing":false,"proxy_configured":false,"proxy_url":null,"proxy_source":null,)"
          R"("last_error":null,"last_error_code":null,"last_error_hint":null,"last_error_details":null,)"
          R"("last_error_at":null}})");
}

// Empty SKILL.md files and empty server objects are enough to be counted: two directories give 2,
// three keys give 3.
TEST(LocalStatus, CountsSkillsAndServersAndTakesThePortAndDevice) {
  TempAgentHome home;
  testing::write_file(home.path() / "skills" / "a" / "SKILL.md", "");
  testing::write_file(home.path() / "skills" / "b" / "SKILL.md", "");
  home.write("mcp.json", R"({"mcpServers":{"x":{},"y":{},"z":{}}})");
  home.write("config.json", R"({"device":{"serverUrl":"s","deviceId":"d","deviceToken":"t"}})");
  // Nothing has to listen on 4321, because build_local_status reads the port from the file and
  // does not probe it.
  home.write_runtime(4321);
  const LocalAgentStatus s = build_local_status(home.path());
  EXPECT_EQ(s.skill_count, 2u);
  EXPECT_EQ(s.mcp_server_count, 3u);
  EXPECT_EQ(s.daemon_port, 4321);
  EXPECT_TRUE(s.device_configured);
  EXPECT_EQ(s.device->server_url, "s");
}

// A port where nothing answers: a listener that has stopped listening.
uint16_t closed_port() {
  // The return value is read before the local server is destroyed, so the caller gets a port
  // number whose listener is already gone.
  LoopbackServer server(testing::close_answer());
  return server.port();
}

// The profile "student" can come only from the config written here, as nothing answers on the
// port.
TEST(AgentStatus, DaemonDownAnswersFromTheFilesWithoutStartingIt) {
  TempAgentHome home;
  // If the code did try to start a daemon, this path would make the attempt fail.
  ScopedEnv node("LARKSPAN_NODE_PATH", "/nonexistent/node");
  home.write("config.json", R"({"capabilities":{"profile":"student"}})");
  const uint16_t port = closed_port();
  home.write_runtime(port);
  const auto status = build_local_agent_status();
  ASSERT_TRUE(status.has_value()) << to_wire(status.error());
  EXPECT_FALSE(status->daemon_running);
  EXPECT_EQ(status->daemon_port, port);
  EXPECT_EQ(status->capability_profile, "student");
  // A second probe after the call confirms that no daemon has appeared on the recorded port.
  EXPECT_FALSE(probe_agentd_health(load_runtime_meta().port));
}

// The daemon's answer to "get_status", with `device` as given (or left out for "").
std::string daemon_status(const std::string& device, const std::string& platform = R"("platform":"linux",)") {
  // The values "/d", 5000 and 2 approvals differ from what a temporary home would give, so a test
  // can tell which source was used. `platform` carries its own trailing comma, which lets a caller
  // pass "" to drop the member and still get valid JSON.
  return "{" + platform +
         R"("state_dir":"/d","skills_dir":"/d/skills","mcp_config_path":"/d/mcp.json","skill_count":4,)"
         R"("mcp_server_count":1,"daemon_port":5000,"daemon_running":true,"ws_connected":true,"approval_count":2,)"
         R"("capability_profile":"custom","enabled_capability_packs":[],"recommended_skills":[],)"
         R"("device_configured":true)" +
         (device.empty() ? "" : R"(,"device":)" + device) + "}";
}

// Searches the raw request text, so it relies on the client writing no space after the colon. The
// closing quote keeps a longer method name with the same beginning from matching.
bool asks(std::string_view request, std::string_view method) {
  return request.find(R"("method":")" + std::string(method) + "\"") != std::string_view::npos;
}

// A daemon that answers health probes and "get_status" with `reply`, and shuts down on request.
struct ScriptedDaemon {
  // The replies are captured by value because the handler keeps running after the constructor's
  // parameters are gone. Leaving out shutdown_reply gives a daemon that agrees to stop.
  explicit ScriptedDaemon(Answer status_reply, Answer shutdown_reply = {})
      : server([status_reply, shutdown_reply](const std::string& request) {
          if (testing::is_health_request(request)) return testing::http_answer(R"({"ok":true})");
          if (asks(request, "shutdown")) {
            // Empty bytes stand for "no reply scripted": the daemon then confirms and stops
            // listening. A scripted reply is sent as given, and the listener closes only if that
            // reply asks for it, which is how a refused shutdown is played.
            Answer gone = shutdown_reply.bytes.empty()
                              ? testing::http_answer(R"({"ok":true,"result":{"stopping":true}})")
                              : shutdown_reply;
            gone.stop_listening = shutdown_reply.bytes.empty() || shutdown_reply.stop_listening;
            return gone;
          }
          // Anything that is neither a health probe nor a shutdown gets this reply, whatever its
          // method.
          return status_reply;
        }) {}
  // Counts requests by their method text, so health probes do not add to the count of
  // "get_status". The lambda's view of `method` is needed only during this call.
  size_t calls(std::string_view method) const {
    return server.count_requests([method](std::string_view r) { return asks(r, method); });
  }
  LoopbackServer server;
};

// Wraps the result in the success envelope of the RPC. The text is pasted in unparsed, so a case
// can supply members of the wrong kind.
Answer status_answer(const std::string& result) {
  return testing::http_answer(R"({"ok":true,"result":)" + result + "}");
}

// One scripted reply with its outcome. `ok` decides how `expected` is read, and a failing case
// ends after the error has been compared.
struct DaemonCase {
  const char* label;
  Answer reply;
  bool ok;
  std::string expected;  // the written device, or the error
};
// Shows the label on failure, like the other tables.
void PrintTo(const DaemonCase& c, std::ostream* os) { *os << c.label; }

class DaemonStatus : public ::testing::TestWithParam<DaemonCase> {};

// Runs each reply against the same local device, whose strings differ from those in the replies
// and whose autoConnect is false, the opposite of the default. A completed member can therefore be
// traced to the config.
TEST_P(DaemonStatus, TakesTheDaemonsAnswerWithTheDeviceCompleted) {
  const auto& c = GetParam();
  TempAgentHome home;
  home.write("config.json", R"({"device":{"serverUrl":"http://local","deviceId":"ld","deviceToken":"t",)"
                            R"("fingerprint":"lf","fingerprintVersion":"1","name":"local-box","autoConnect":false}})");
  ScriptedDaemon daemon(c.reply);
  home.write_runtime(daemon.server.port());

  const auto status = build_local_agent_status();
  // One request and no shutdown hold for the whole table, because each reply either has both
  // fingerprint members, has no device object, or is an error. A row lacking one of those members
  // would start the restart path and break these counts.
  EXPECT_EQ(daemon.calls("get_status"), 1u);
  EXPECT_EQ(daemon.calls("shutdown"), 0u);
  if (!c.ok) {
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(to_wire(status.error()), c.expected);
    return;
  }
  ASSERT_TRUE(status.has_value()) << to_wire(status.error());
  // "/d" comes only from the scripted reply, so this shows that the local status was not returned
  // in its place.
  EXPECT_EQ(status->state_dir, "/d");
  EXPECT_EQ(status->approval_count, 2u);
  EXPECT_TRUE(status->daemon_running);
  // Stands for an empty optional, so a null device and a left-out one are expected in the same
  // way.
  std::string device = "absent";
  if (status->device) {
    device.clear();
    write_local_agent_device(*status->device, device);
  }
  EXPECT_EQ(device, c.expected);
}

// In the second row configured stays false because it was present, while the blank, null and
// missing members come from the config, autoConnect included. The name 5 is not blank, so it is
// left in place and fails the decode. The port row swaps the four characters 5000 for 70000, which
// is above the u16 limit of 65535. The last row shows an RPC error passing through without the
// decode prefix.
INSTANTIATE_TEST_SUITE_P(
    Replies, DaemonStatus,
    ::testing::Values(
        DaemonCase{"complete device kept",
                   status_answer(
                       daemon_status(R"({"configured":true,"serverUrl":"http://d","deviceId":"dd",)"
                                     R"("fingerprint":"df","fingerprintVersion":"2","name":"dn","autoConnect":true})")),
                   true,
                   R"({"configured":true,"serverUrl":"http://d","deviceId":"dd","fingerprint":"df",)"
                   R"("fingerprintVersion":"2","name":"dn","autoConnect":true})"},
        DaemonCase{"blank and missing members completed",
                   status_answer(daemon_status(R"({"configured":false,"serverUrl":"  ","deviceId":null,)"
                                               R"("fingerprint":"","fingerprintVersion":null})")),
                   true,
                   R"({"configured":false,"serverUrl":"http://local","deviceId":"ld","fingerprint":"lf",)"
                   R"("fingerprintVersion":"1","name":"local-box","autoConnect":false})"},
        DaemonCase{"device null left alone", status_answer(daemon_status("null")), true, "absent"},
        DaemonCase{"device absent", status_answer(daemon_status("")), true, "absent"},
        DaemonCase{"name a number fails the decode",
                   status_answer(daemon_status(R"({"fingerprint":"f","fingerprintVersion":"v","name":5})")), false,
                   "agentd_status_decode_failed:invalid type: integer `5`, expected a string"},
        DaemonCase{"without platform", status_answer(daemon_status("null", "")), false,
                   "agentd_status_decode_failed:missing field `platform`"},
        DaemonCase{
            "port past u16",
            status_answer(std::string(daemon_status("null")).replace(daemon_status("null").find("5000"), 4, "70000")),
            false, "agentd_status_decode_failed:invalid value: integer `70000`, expected u16"},
        DaemonCase{"daemon error passed on", testing::http_answer(R"({"ok":false,"error":"status_unavailable"})"),
                   false, "status_unavailable"}));

// The device has no fingerprintVersion, which makes the daemon look stale, but it answers the
// shutdown with an error. Its first reply must then be used, with no second request.
TEST(DaemonStatus, StaleDaemonWhoseStopFailsIsUsedAsItAnswered) {
  TempAgentHome home;
  // Should the code go on to a restart by mistake, the start would fail and the files would
  // answer, which the daemon_running check below would catch.
  ScopedEnv node("LARKSPAN_NODE_PATH", "/nonexistent/node");
  ScriptedDaemon daemon(status_answer(daemon_status(R"({"fingerprint":"f"})")),
                        testing::http_answer(R"({"ok":false,"error":"busy"})"));
  home.write_runtime(daemon.server.port());
  const auto status = build_local_agent_status();
  ASSERT_TRUE(status.has_value()) << to_wire(status.error());
  EXPECT_EQ(daemon.calls("shutdown"), 1u);
  EXPECT_EQ(daemon.calls("get_status"), 1u);
  EXPECT_TRUE(status->daemon_running);
  // The home has no config, so the fill writes "" for the missing member and the decode still
  // finds a string.
  EXPECT_EQ(status->device->fingerprint_version, "");  // completed from an empty local device
}

// Covers the early return between a successful stop and a failed start.
TEST(DaemonStatus, StaleDaemonStoppedButNotRestartedReportsTheFiles) {
  TempAgentHome home;
  ScopedEnv node("LARKSPAN_NODE_PATH", "/nonexistent/node");
  // No shutdown reply is given, so the server confirms the stop and closes its listener.
  ScriptedDaemon daemon(status_answer(daemon_status(R"({"fingerprint":"f","name":"old"})")));
  home.write_runtime(daemon.server.port());
  const auto status = build_local_agent_status();
  ASSERT_TRUE(status.has_value()) << to_wire(status.error());
  EXPECT_EQ(daemon.calls("shutdown"), 1u);
  // The old reply claimed true and "/d". Seeing false and the home path shows that it was dropped
  // as a whole, not merged.
  EXPECT_FALSE(status->daemon_running);
  EXPECT_EQ(status->state_dir, home.path().string());
}

// A stale daemon is replaced by the real stand-in daemon, whose answer is used.
TEST(DaemonStatus, StaleDaemonIsRestartedAndAskedAgain) {
  TempAgentHome home;
  // Without the nonexistent path used above, the restart can succeed.
  ScopedEnv node("LARKSPAN_NODE_PATH", std::nullopt);
  ScopedEnv console("LARKSPAN_AGENTD_SHOW_CONSOLE", std::nullopt);
  // A name other than the stale reply's "old" lets the last check tell the two replies apart.
  home.write("config.json", R"({"device":{"name":"local-box"}})");
  ScriptedDaemon stale(status_answer(daemon_status(R"({"fingerprint":"f","name":"old"})")));
  home.write_runtime(stale.server.port());

  const auto status = build_local_agent_status();
  // Loaded after the call, because the restart records the new daemon's port in the runtime file.
  // The old port would no longer lead anywhere.
  const RuntimeMeta fresh = load_runtime_meta();
  ASSERT_TRUE(status.has_value()) << to_wire(status.error());
  // The stale server sees only the first request; the second goes to the new daemon.
  EXPECT_EQ(stale.calls("get_status"), 1u);
  EXPECT_EQ(stale.calls("shutdown"), 1u);
  EXPECT_NE(fresh.port, stale.server.port());
  EXPECT_TRUE(probe_agentd_health(fresh.port));
  EXPECT_EQ(status->daemon_port, fresh.port);
  EXPECT_EQ(status->state_dir, home.path().string());
  ASSERT_TRUE(status->device.has_value());
  // A name of "old" is not blank and would have survived the fill, so "local-box" shows that the
  // second reply was used.
  EXPECT_EQ(status->device->name, "local-box");

  // The new daemon was not started by an object of this test, so no destructor ends it and it has
  // to be stopped by hand.
  ASSERT_TRUE(stop_agentd(fresh.port).has_value());
}

// Starts a daemon first and then asks for the status, which must come from that daemon without a
// restart.
TEST(DaemonStatus, RunningStandInAnswersItself) {
  TempAgentHome home;
  ScopedEnv node("LARKSPAN_NODE_PATH", std::nullopt);
  ScopedEnv console("LARKSPAN_AGENTD_SHOW_CONSOLE", std::nullopt);
  home.write("config.json", R"({"capabilities":{"enabledPacks":["learning_capture"]}})");
  const auto meta = ensure_agentd_running();
  ASSERT_TRUE(meta.has_value()) << to_wire(meta.error());

  const auto status = build_local_agent_status();
  ASSERT_TRUE(status.has_value()) << to_wire(status.error());
  // A status built from the files has false here, so true shows that the daemon answered.
  EXPECT_TRUE(status->daemon_running);
  EXPECT_EQ(status->daemon_port, meta->port);
  EXPECT_EQ(status->platform, "linux");
  EXPECT_EQ(status->enabled_capability_packs, Strings{"learning_capture"});
  // Equal runtime data before and after the status call means that the same daemon is still on
  // record.
  ASSERT_TRUE(load_runtime_meta() == *meta);  // no restart happened

  // As above, the started daemon has to be stopped explicitly, using the port it was started with.
  ASSERT_TRUE(stop_agentd(meta->port).has_value());
}

}  // namespace
}  // namespace larkspan::agent
