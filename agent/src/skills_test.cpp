/*
 * Checks the skill list, the MCP server list, the managed Python status and the text helpers
 * against real files in a temporary agent home. Most cases are rows in a table: a row gives the
 * files and JSON to lay down, the test calls the function without a path so that it reads the
 * current home, and the result is compared in its written JSON form. Each test therefore creates
 * its TempAgentHome before it writes files or makes the call. Expected values start from a full
 * set of defaults, so a row names only what differs or reuses the defaults whole.
 */
#include "agent/skills.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/mcp.hpp"
#include "agent/python_status.hpp"
#include "agent/testing/temp_home.hpp"
#include "base/json_decode.hpp"

namespace larkspan::agent {
namespace {

namespace fs = std::filesystem;
using testing::TempAgentHome;

// Creates the entries under `root`: a name ending in "/" is a folder, any other a file.
void lay_out(const fs::path& root, const std::vector<std::string>& entries) {
  // Creates the root even for an empty list, so a skill folder can be laid out in several calls.
  // Entries such as "scripts/run.py" come without their folder and rely on write_file to make it.
  fs::create_directories(root);
  for (const auto& e : entries) {
    if (e.ends_with("/")) {
      fs::create_directories(root / e);
    } else {
      testing::write_file(root / e, "x");
    }
  }
}

Json parse(std::string_view text) {
  auto v = json::parse_json(text);
  // A non-fatal check, because a function that returns a value cannot use ASSERT; on bad JSON the
  // test is marked failed and goes on with a null value.
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

// Gives the exact text, so comparisons made with it also fix the order of the members and how
// absent ones are written.
std::string written(const std::vector<LocalCapabilitySummary>& list) {
  std::string out;
  write_local_capability_summaries(list, out);
  return out;
}

// The runtime as written, against the all-none summary with `members` put over it.
Json runtime_json(const std::optional<LocalSkillRuntimeSummary>& runtime) {
  // No summary becomes JSON null, which matches what `expected_runtime` returns for "null".
  if (!runtime) return nullptr;
  std::string out;
  write_local_skill_runtime_summary(*runtime, out);
  return parse(out);
}
Json expected_runtime(std::string_view members) {
  // Handled before the merge, since null stands for no summary at all and has no members to put
  // over the defaults.
  if (members == "null") return nullptr;
  // Names every member the writer is expected to produce, so one that is added, dropped or renamed
  // there fails all rows that expect a summary.
  Json base = parse(R"({"kind":null,"readiness":null,"hasRunner":false,"requiresSetup":false,"environment":null,)"
                    R"("executable":null,"script":null,"requirements":null,"venvPath":null,"installedAt":null,)"
                    R"("preparedAt":null,"lastError":null,"managedPythonError":null})");
  // Replaces only the members given: {"kind":"knowledge"} changes the kind and leaves "hasRunner"
  // false and the rest as they are.
  base.update(parse(members));
  return base;
}

TEST(SkillPaths, VenvPathJoinsOnlySafeNames) {
  const fs::path home = "/h";
  EXPECT_EQ(managed_venv_python_path(home, "my-skill"), fs::path("/h/venvs/my-skill/bin/python"));
  // Two dots are refused only as the whole name; inside a longer one they do not lead to the
  // parent folder. A leading dot is accepted too.
  EXPECT_EQ(managed_venv_python_path(home, "a..b"), fs::path("/h/venvs/a..b/bin/python"));
  EXPECT_EQ(managed_venv_python_path(home, ".hidden"), fs::path("/h/venvs/.hidden/bin/python"));
  // Covers the empty name, both dot names and names with either kind of slash, any of which must
  // give no path instead of a changed one.
  for (std::string_view bad : {"", ".", "..", "../x", "a/b", "a\\b", "/abs"}) {
    EXPECT_FALSE(managed_venv_python_path(home, bad).has_value()) << bad;
  }
  EXPECT_EQ(managed_python_dir(home), fs::path("/h/runtimes/python"));
}

TEST(SkillText, LossyUtf8AndUnicodeTrim) {
  EXPECT_EQ(utf8_lossy("abc é"), "abc é");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one: "\xFFb" would be read as a single escape.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");                            // cut-short sequence: one mark
  // Here each of the three bytes gets its own mark, unlike the cut-short sequence above, whose two
  // bytes share one.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // An overlong two-byte form of "/", which strict UTF-8 does not allow.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_EQ(trim_unicode(" \t student\xE3\x80\x80\n"), "student");  // U+3000 ideographic space
  // A lone no-break space, so nothing is left after trimming.
  EXPECT_EQ(trim_unicode("\xC2\xA0"), "");
  EXPECT_EQ(trim_unicode("a b"), "a b");
}

// Goes through three states of one home: no skills folder, a file in its place, and a folder whose
// contents include no skill.
TEST(SkillListing, MissingOrEmptyFoldersGiveNothing) {
  TempAgentHome home;
  EXPECT_TRUE(list_local_skill_summaries().empty());
  home.write("skills", "a file where the folder should be");
  EXPECT_TRUE(list_local_skill_summaries().empty());
  // The file has to go first, because no folder can be created at a path a file already holds.
  fs::remove(home.path() / "skills");
  lay_out(home.path() / "skills", {"readme.md", "notes/"});
  EXPECT_TRUE(list_local_skill_summaries().empty());
}

TEST(SkillListing, SortedByBytesWithHiddenFoldersAndOnlyFoldersWithMarker) {
  TempAgentHome home;
  const fs::path skills = home.path() / "skills";
  // Needs a file system that tells "A-skill" from "a-skill"; on one that ignores case the two
  // would share a folder and the list would be one name short.
  for (const char* name : {"b-skill", "A-skill", "a-skill", ".hidden"}) lay_out(skills / name, {"SKILL.md"});
  lay_out(skills / "no-marker", {"README.md"});
  // Neither key may add a skill: "no-marker" has a folder without SKILL.md, and "ghost" has no
  // folder at all.
  home.write("config.json", R"({"skills":{"entries":{"no-marker":{"label":"x"},"ghost":{"label":"g"}}}})");

  std::vector<std::string> names;
  for (const auto& s : list_local_skill_summaries()) names.push_back(s.name);
  // By bytes "." (0x2E) sorts before "A" (0x41), and "A" before "a" (0x61), so the order is not
  // the one a dictionary would use.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A-skill", "a-skill", "b-skill"}));
}

TEST(SkillListing, FolderLinkCountsAndTheMarkerMayBeAFolder) {
  TempAgentHome home;
  const fs::path skills = home.path() / "skills";
  lay_out(home.path() / "elsewhere", {"SKILL.md"});
  fs::create_directories(skills);
  // The skill takes its name from the link, "linked", and not from the folder it leads to.
  fs::create_directory_symlink(home.path() / "elsewhere", skills / "linked");
  // Only the existence of SKILL.md is tested, so a folder of that name is enough.
  lay_out(skills / "odd", {"SKILL.md/"});
  std::vector<std::string> names;
  for (const auto& s : list_local_skill_summaries()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"linked", "odd"}));
}

// One row of the entry table. `entry` is raw JSON pasted into the config, which lets a row supply
// values of the wrong type.
struct EntryCase {
  const char* label;
  std::string entry;     // the skill's member of skills.entries, or "" for none
  std::string expected;  // the written summary without its runtime
};
// GoogleTest finds this overload through the namespace of the type, so it must stay beside the
// struct. Failures then show the row's label instead of its raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }

class SkillEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SkillEntry, FillsTheSummaryFromTheEntry) {
  TempAgentHome home;
  lay_out(home.path() / "skills" / "my-skill", {"SKILL.md"});
  if (!GetParam().entry.empty()) {
    home.write("config.json", R"({"skills":{"entries":{"my-skill":)" + GetParam().entry + "}}}");
  }
  auto list = list_local_skill_summaries();
  // Fatal on purpose, because `list[0]` is used right after.
  ASSERT_EQ(list.size(), 1u);
  // Removed so that these rows depend only on the entry; how the runtime is worked out has its own
  // table.
  list[0].runtime.reset();
  EXPECT_EQ(written(list), "[" + GetParam().expected + "]");
}

// What a skill named "my-skill" gives when its entry supplies nothing usable: the label falls back
// to the name, it is enabled, and the source is "managed".
const std::string kDefaults =
    R"({"name":"my-skill","label":"my-skill","description":null,"enabled":true,"source":"managed",)"
    R"("slug":null,"owner":null,"version":null,"moderation":null,"installed_at":null,"runner":null,"runtime":null})";

// A member of the wrong type acts as if it were missing, so "label":5 gives the name and
// "enabled":"no" gives true. The runner is the exception and is passed on as it stands, even as
// the string "sh". An empty source is still a string and replaces the default. In the row with
// every member, the runner's keys come back sorted as a, b, command, and the unknown "extra" is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Entries, SkillEntry,
    ::testing::Values(
        EntryCase{"no entry", "", kDefaults}, EntryCase{"entry not an object", "[1]", kDefaults},
        EntryCase{"letter case differs", R"({"x":1})", kDefaults},
        EntryCase{"every member",
                  R"({"label":"L","description":"D","enabled":false,"source":"clawhub",)"
                  R"("slug":"s","owner":"o","version":"1.0","moderation":"clean",)"
                  R"("installed_at":"t","runner":{"command":"node","b":1,"a":2},"extra":1})",
                  R"({"name":"my-skill","label":"L","description":"D","enabled":false,"source":"clawhub",)"
                  R"("slug":"s","owner":"o","version":"1.0","moderation":"clean","installed_at":"t",)"
                  R"("runner":{"a":2,"b":1,"command":"node"},"runtime":null})"},
        EntryCase{
            "wrong types take defaults", R"({"label":5,"enabled":"no","source":7,"slug":null,"runner":"sh"})",
            R"({"name":"my-skill","label":"my-skill","description":null,"enabled":true,"source":"managed",)"
            R"("slug":null,"owner":null,"version":null,"moderation":null,"installed_at":null,"runner":"sh","runtime":null})"},
        EntryCase{"enabled null", R"({"enabled":null})", kDefaults},
        EntryCase{
            "empty source kept", R"({"source":""})",
            R"({"name":"my-skill","label":"my-skill","description":null,"enabled":true,"source":"",)"
            R"("slug":null,"owner":null,"version":null,"moderation":null,"installed_at":null,"runner":null,"runtime":null})"}));

// Keys are compared with the folder name byte for byte, so the label stays the folder's own name.
TEST(SkillEntry, EntryKeyedInOtherCaseDoesNotApply) {
  TempAgentHome home;
  lay_out(home.path() / "skills" / "my-skill", {"SKILL.md"});
  home.write("config.json", R"({"skills":{"entries":{"My-Skill":{"label":"other"}}}})");
  EXPECT_EQ(list_local_skill_summaries().at(0).label, "my-skill");
}

TEST(SkillEntry, BrokenConfigGivesDefaults) {
  // Breaks the config one level deeper each time: no text, cut-off JSON, a root that is no object,
  // then "skills" and "entries" of the wrong type. The skill must still be listed each time, with
  // plain defaults.
  for (std::string_view config : {"", "{", "[]", R"({"skills":[]})", R"({"skills":{"entries":5}})"}) {
    // Made inside the loop so that each config starts from a fresh home.
    TempAgentHome home;
    lay_out(home.path() / "skills" / "my-skill", {"SKILL.md"});
    home.write("config.json", config);
    auto list = list_local_skill_summaries();
    ASSERT_EQ(list.size(), 1u) << config;
    list[0].runtime.reset();
    EXPECT_EQ(written(list), "[" + kDefaults + "]") << config;
  }
}

// One row of the runtime table, combining the three inputs that decide the result: the skill's
// files, its config entry and whether its environment exists.
struct RuntimeCase {
  const char* label;
  std::vector<std::string> files;  // inside the skill folder, besides SKILL.md
  std::string entry;               // "" for none
  bool venv;                       // the skill's environment python exists
  std::string expected;            // members over the all-none summary, or "null"
};
void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.label; }

class SkillRuntime : public ::testing::TestWithParam<RuntimeCase> {};

TEST_P(SkillRuntime, WorksOutHowTheSkillRuns) {
  const auto& c = GetParam();
  TempAgentHome home;
  const fs::path dir = home.path() / "skills" / "my-skill";
  lay_out(dir, {"SKILL.md"});
  // Adds to the folder that already holds SKILL.md; rows with no files leave it as it is.
  lay_out(dir, c.files);
  // An empty file will do, because the code checks only that the path exists and never runs it.
  if (c.venv) testing::write_file(home.path() / "venvs" / "my-skill" / "bin" / "python", "");
  if (!c.entry.empty()) home.write("config.json", R"({"skills":{"entries":{"my-skill":)" + c.entry + "}}}");

  const auto list = list_local_skill_summaries();
  ASSERT_EQ(list.size(), 1u);
  Json expected = expected_runtime(c.expected);
  // The home's path is known only while the test runs, so rows write "VENV" and the real folder is
  // put in here. The object check comes first because a row may expect null.
  if (expected.is_object() && expected["venvPath"] == "VENV") {
    expected["venvPath"] = (home.path() / "venvs" / "my-skill").string();
  }
  // Compares parsed values, so the order of members plays no part here.
  EXPECT_EQ(runtime_json(list[0].runtime), expected);
}

// Only the top level of a skill is searched for tooling, so "docs/a.py" leaves it knowledge, and a
// file named "dist" does not match the folder list. Two scripts give no script, and with no runner
// the "scripts" folder then rules out knowledge, hence null. The stored rows show precedence: an
// empty stored object still wins over package.json and takes only the install time, while a stored
// null, or one whose "hasRunner" is null, is passed over and the files decide.
INSTANTIATE_TEST_SUITE_P(
    Runtimes, SkillRuntime,
    ::testing::Values(
        RuntimeCase{"instructions only",
                    {"README.md", "docs/", "docs/a.py"},
                    "",
                    false,
                    R"({"kind":"knowledge","readiness":"ready","environment":"instructions"})"},
        RuntimeCase{"knowledge keeps install time",
                    {},
                    R"({"installed_at":"t1"})",
                    false,
                    R"({"kind":"knowledge","readiness":"ready","environment":"instructions","installedAt":"t1"})"},
        RuntimeCase{"package.json is tooling", {"package.json"}, "", false, "null"},
        RuntimeCase{"extension in other case is tooling", {"tool.PS1"}, "", false, "null"},
        RuntimeCase{"tooling folder in other case", {"Node_Modules/"}, "", false, "null"},
        RuntimeCase{"a file named like a tooling folder is not",
                    {"dist"},
                    "",
                    false,
                    R"({"kind":"knowledge","readiness":"ready","environment":"instructions"})"},
        RuntimeCase{"one script, nothing else",
                    {"scripts/run.py"},
                    "",
                    false,
                    R"({"kind":"python","readiness":"installed","hasRunner":true,"script":"scripts/run.py"})"},
        RuntimeCase{"script with requirements",
                    {"scripts/run.py", "scripts/requirements.txt"},
                    "",
                    false,
                    R"({"kind":"python","readiness":"needs_setup","hasRunner":true,"requiresSetup":true,)"
                    R"("script":"scripts/run.py","requirements":"scripts/requirements.txt"})"},
        RuntimeCase{
            "script with requirements and environment",
            {"scripts/run.py", "scripts/requirements.txt"},
            "",
            true,
            R"({"kind":"python","readiness":"ready","hasRunner":true,"requiresSetup":true,"environment":"venv",)"
            R"("script":"scripts/run.py","requirements":"scripts/requirements.txt","venvPath":"VENV"})"},
        RuntimeCase{"script with requirements and a runner",
                    {"scripts/run.py", "scripts/requirements.txt"},
                    R"({"runner":{"command":"python"}})",
                    false,
                    R"({"kind":"python","readiness":"needs_setup","hasRunner":true,"requiresSetup":true,)"
                    R"("environment":"system","executable":"python","script":"scripts/run.py",)"
                    R"("requirements":"scripts/requirements.txt"})"},
        RuntimeCase{"script and runner, no requirements",
                    {"scripts/Run.PY"},
                    R"({"runner":{"command":"py"}})",
                    false,
                    R"({"kind":"python","readiness":"ready","hasRunner":true,"environment":"system",)"
                    R"("executable":"py","script":"scripts/Run.PY"})"},
        RuntimeCase{"two scripts are none", {"scripts/a.py", "scripts/b.PY"}, "", false, "null"},
        RuntimeCase{"a folder named .py is not a script",
                    {"scripts/a.py", "scripts/lib.py/"},
                    "",
                    false,
                    R"({"kind":"python","readiness":"installed","hasRunner":true,"script":"scripts/a.py"})"},
        RuntimeCase{"a file named .py has no extension", {"scripts/.py"}, "", false, "null"},
        RuntimeCase{"runner without a script",
                    {"scripts/requirements.txt"},
                    R"({"runner":{"command":"node"},"installed_at":"t"})",
                    false,
                    R"({"kind":"command","readiness":"ready","hasRunner":true,"environment":"custom",)"
                    R"("executable":"node","installedAt":"t"})"},
        RuntimeCase{"runner command not a string",
                    {},
                    R"({"runner":{"command":5}})",
                    false,
                    R"({"kind":"knowledge","readiness":"ready","environment":"instructions"})"},
        RuntimeCase{"stored python needing setup without environment",
                    {},
                    R"({"runtime":{"kind":"python","requiresSetup":true,"readiness":"ready"}})",
                    false,
                    R"({"kind":"python","readiness":"needs_setup","requiresSetup":true})"},
        RuntimeCase{
            "stored python needing setup with environment",
            {},
            R"({"runtime":{"kind":"python","requiresSetup":true,"readiness":"needs_setup"},"installed_at":"t"})",
            true,
            R"({"kind":"python","readiness":"ready","requiresSetup":true,"environment":"venv",)"
            R"("venvPath":"VENV","installedAt":"t"})"},
        RuntimeCase{
            "stored environment is kept",
            {},
            R"({"runtime":{"kind":"python","requiresSetup":true,"environment":"conda","venvPath":"/v"}})",
            true,
            R"({"kind":"python","readiness":"ready","requiresSetup":true,"environment":"conda","venvPath":"/v"})"},
        RuntimeCase{"stored Python in other case is unchanged",
                    {},
                    R"({"runtime":{"kind":"Python","requiresSetup":true,"readiness":"ready"}})",
                    false,
                    R"({"kind":"Python","readiness":"ready","requiresSetup":true})"},
        RuntimeCase{"stored runtime that does not read is ignored",
                    {},
                    R"({"runtime":{"kind":"command","hasRunner":null}})",
                    false,
                    R"({"kind":"knowledge","readiness":"ready","environment":"instructions"})"},
        RuntimeCase{"stored null is ignored", {"main.py"}, R"({"runtime":null})", false, "null"},
        RuntimeCase{"stored empty takes the install time",
                    {"package.json"},
                    R"({"runtime":{},"installed_at":"t2"})",
                    false,
                    R"({"installedAt":"t2"})"}));

// One row of the MCP table. `file` tells a missing mcp.json (none) from one that is present but
// has unusable content.
struct McpCase {
  const char* label;
  std::optional<std::string> file;  // mcp.json, or none
  std::string expected;             // the written list
};
void PrintTo(const McpCase& c, std::ostream* os) { *os << c.label; }

class McpServers : public ::testing::TestWithParam<McpCase> {};

TEST_P(McpServers, ListsTheConfiguredServers) {
  TempAgentHome home;
  if (GetParam().file) home.write("mcp.json", *GetParam().file);
  // Compared as text, so the order of the servers is checked along with their members.
  EXPECT_EQ(written(list_mcp_json_servers()), GetParam().expected);
}

// Builds the expected text for one server. Both strings are pasted in unescaped: `description`
// must already be JSON, either null or a quoted string, and a name with a quote must come escaped.
std::string server(const std::string& name, const std::string& description, bool enabled = true) {
  return R"({"name":")" + name + R"(","label":")" + name + R"(","description":)" + description + R"(,"enabled":)" +
         (enabled ? "true" : "false") +
         R"(,"source":"managed","slug":null,"owner":null,"version":null,"moderation":null,)"
         R"("installed_at":null,"runner":null,"runtime":null})";
}

// A string url wins over a command, even when it is empty, which gives "HTTP " with nothing after
// it; a url of 5 is passed over and the command is used. A server whose value is not an object is
// still listed, with no description. Servers are sorted by bytes, so "Alpha" comes before "alpha",
// and only a boolean false disables one. When a name appears twice, the later value counts.
INSTANTIATE_TEST_SUITE_P(
    Files, McpServers,
    ::testing::Values(
        McpCase{"no file", std::nullopt, "[]"}, McpCase{"empty object", "{}", "[]"},
        McpCase{"not json", "{\"mcpServers\":", "[]"}, McpCase{"not an object", "[1]", "[]"},
        McpCase{"servers as array", R"({"mcpServers":[{"name":"a"}]})", "[]"},
        McpCase{"byte order", R"({"mcpServers":{"zeta":{},"Alpha":{},"alpha":{}}})",
                "[" + server("Alpha", "null") + "," + server("alpha", "null") + "," + server("zeta", "null") + "]"},
        McpCase{"url wins over command", R"({"mcpServers":{"s":{"url":"http://x/mcp","command":"npx"}}})",
                "[" + server("s", R"("HTTP http://x/mcp")") + "]"},
        McpCase{"command when url is not a string", R"({"mcpServers":{"s":{"url":5,"command":"npx"}}})",
                "[" + server("s", R"("stdio npx")") + "]"},
        McpCase{"empty url", R"({"mcpServers":{"s":{"url":""}}})", "[" + server("s", R"("HTTP ")") + "]"},
        McpCase{"enabled false", R"({"mcpServers":{"s":{"enabled":false}}})", "[" + server("s", "null", false) + "]"},
        McpCase{"enabled not a boolean", R"({"mcpServers":{"s":{"enabled":"false"},"t":{"enabled":null}}})",
                "[" + server("s", "null") + "," + server("t", "null") + "]"},
        McpCase{"member not an object", R"({"mcpServers":{"s":"npx"}})", "[" + server("s", "null") + "]"},
        McpCase{"later duplicate wins", R"({"mcpServers":{"s":{"command":"a"},"s":{"command":"b"}}})",
                "[" + server("s", R"("stdio b")") + "]"},
        McpCase{"name escaped", R"({"mcpServers":{"a\"b":{}}})", "[" + server("a\\\"b", "null") + "]"}));

// One row of the managed Python table. The record file and the "current" folder are set
// separately, because the status draws on both.
struct PythonCase {
  const char* label;
  std::optional<std::string> runtime_file;  // runtimes/python/runtime.json; "EXE" names an existing file
  bool current;                             // runtimes/python/current exists
  std::string expected;                     // members over the defaults
};
void PrintTo(const PythonCase& c, std::ostream* os) { *os << c.label; }

class ManagedPython : public ::testing::TestWithParam<PythonCase> {};

TEST_P(ManagedPython, DerivesTheStatusFromTheHome) {
  const auto& c = GetParam();
  TempAgentHome home;
  const fs::path dir = home.path() / "runtimes" / "python";
  // Lies inside "current", so writing this one file creates the folder and also gives the record
  // an executable that exists.
  const std::string exe = (dir / "current" / "bin" / "python3").string();
  if (c.current) testing::write_file(exe, "");
  if (c.runtime_file) {
    std::string text = *c.runtime_file;
    // Puts the real path in place of the first "EXE" only, so a row may use the mark once in the
    // record and once in the expected members.
    if (auto at = text.find("EXE"); at != std::string::npos) text.replace(at, 3, exe);
    testing::write_file(dir / "runtime.json", text);
  }
  std::string out;
  write_local_managed_python_status(derive_local_managed_python_status(), out);

  // The status of an empty home, with every member named. The source has a value even when nothing
  // is installed.
  Json expected =
      parse(R"({"source":"python-build-standalone","installed":false,"path":null,"executable":null,"release_tag":null,)"
            R"("asset_name":null,"target_triple":null,"version_prefix":null,"installed_at":null,"installing":false,)"
            R"("proxy_configured":false,"proxy_url":null,"proxy_source":null,"last_error":null,"last_error_code":null,)"
            R"("last_error_hint":null,"last_error_details":null,"last_error_at":null})");
  std::string members = c.expected;
  if (auto at = members.find("EXE"); at != std::string::npos) members.replace(at, 3, exe);
  expected.update(parse(members));
  // Done after the merge, since the mark arrives with the row's members; rows without it keep a
  // null path.
  if (expected["path"] == "CURRENT") expected["path"] = (dir / "current").string();
  EXPECT_EQ(parse(out), expected);
}

// Used in the input of two rows but in the expected output of just one, which shows when recorded
// errors are reported.
const std::string kErrors =
    R"("last_error":"e","last_error_code":"c","last_error_hint":"h","last_error_details":"d","last_error_at":"t")";

// Being installed takes a record that names an existing executable: the "current" folder alone
// gives a path and nothing more. If the named executable is missing, the executable and install
// time are left out, while the release tag and the errors stay. Once installed, the same recorded
// errors are no longer reported. Values of the wrong type, such as "proxy_configured":"true", fall
// back to the defaults, as does a record that is not a JSON object.
INSTANTIATE_TEST_SUITE_P(
    Homes, ManagedPython,
    ::testing::Values(
        PythonCase{"nothing installed", std::nullopt, false, "{}"},
        PythonCase{"current without a record", std::nullopt, true, R"({"path":"CURRENT"})"},
        PythonCase{"record naming a missing executable",
                   R"({"executable":"/nonexistent/python","installed_at":"i","release_tag":"r",)" + kErrors + "}",
                   false, R"({"release_tag":"r",)" + kErrors + "}"},
        PythonCase{"installed",
                   R"({"executable":"EXE","installed_at":"i","source":"s","asset_name":"a",)"
                   R"("target_triple":"x86_64","version_prefix":"3.12","proxy_configured":true,)"
                   R"("proxy_url":"http://p","proxy_source":"env",)" +
                       kErrors + "}",
                   true,
                   R"({"installed":true,"executable":"EXE","path":"CURRENT","installed_at":"i","source":"s",)"
                   R"("asset_name":"a","target_triple":"x86_64","version_prefix":"3.12","proxy_configured":true,)"
                   R"("proxy_url":"http://p","proxy_source":"env"})"},
        PythonCase{"wrong kinds count as missing", R"({"proxy_configured":"true","source":5,"executable":1})", false,
                   "{}"},
        PythonCase{"not json", "{", false, "{}"}, PythonCase{"not an object", "[]", false, "{}"}));

}  // namespace
}  // namespace larkspan::agent
