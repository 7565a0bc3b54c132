/*
 * Pins down, case by case, how the record readers turn a JSON value into a record or an error
 * message, and how the writers turn that record back into text. A Case names an entry in
 * readers(), which hides each record type behind one signature from Json to Outcome. The
 * parameterised test parses the case's JSON, runs that entry, compares flag and text exactly, then
 * reads any written JSON a second time. Five suites feed it, with inputs and expected texts built
 * from shared string fragments, so an edit to one fragment can shift many cases at once. A
 * separate test covers reencode, which joins reading and writing under a command code.
 */
#include "agent/records.hpp"

#include <functional>
#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "base/json_decode.hpp"

namespace larkspan::agent {
namespace {

using Outcome = std::pair<bool, std::string>;  // ok and the written text, or the message

// Flattens one read and write into an Outcome, so records of different types can be compared as
// plain text. A failed read returns its message untouched and the writer is not called. T appears
// in both parameters, so a reader has to be paired with the writer of the same record type.
template <class T>
Outcome run(Read<T> r, void (*write)(const T&, std::string&)) {
  if (!r) return {false, r.error()};
  std::string out;
  write(*r, out);
  return {true, out};
}

// For readers whose success may still hold no record. There are two layers to open: the outer one
// says whether reading worked, the inner one whether a record was there, hence the double
// dereference before writing. An empty inner value becomes the bare word "absent", which is not
// JSON, so the test skips its second read for it. With JSON null the device reader gives {true,
// "absent"}, not an error.
template <class T>
Outcome run_optional(Read<std::optional<T>> r, void (*write)(const T&, std::string&)) {
  if (!r) return {false, r.error()};
  if (!*r) return {true, "absent"};
  std::string out;
  write(**r, out);
  return {true, out};
}

// Maps the short names used in Case::reader to callables. The table is a function-local static,
// built on the first call and kept until the program ends, so the test may hold a reference to an
// entry. A new record needs an entry here before a Case can name it. Entries with a writer return
// the written JSON; "tools", "server_info" and "catalog_error" return a short summary instead.
const std::map<std::string, std::function<Outcome(const Json&)>>& readers() {
  static const std::map<std::string, std::function<Outcome(const Json&)>> table{
      {"process", [](const Json& v) { return run(read_local_managed_process(v), write_local_managed_process); }},
      {"processes", [](const Json& v) { return run(read_local_managed_processes(v), write_local_managed_processes); }},
      {"slice",
       [](const Json& v) { return run(read_local_process_output_slice(v), write_local_process_output_slice); }},
      {"watch", [](const Json& v) { return run(read_local_file_watch(v), write_local_file_watch); }},
      {"watches", [](const Json& v) { return run(read_local_file_watches(v), write_local_file_watches); }},
      {"event", [](const Json& v) { return run(read_local_file_watch_event(v), write_local_file_watch_event); }},
      {"events", [](const Json& v) { return run(read_local_file_watch_events(v), write_local_file_watch_events); }},
      {"runtime",
       [](const Json& v) { return run(read_local_skill_runtime_summary(v), write_local_skill_runtime_summary); }},
      {"capabilities",
       [](const Json& v) { return run(read_local_capability_summaries(v), write_local_capability_summaries); }},
      {"approvals", [](const Json& v) { return run(read_local_approvals(v), write_local_approvals); }},
      {"execution",
       [](const Json& v) { return run(read_local_command_execution_result(v), write_local_command_execution_result); }},
      {"history", [](const Json& v) { return run(read_local_run_history_items(v), write_local_run_history_items); }},
      {"device", [](const Json& v) { return run_optional(read_local_agent_device(v), write_local_agent_device); }},
      {"python",
       [](const Json& v) {
         return run_optional(read_local_managed_python_status(v), write_local_managed_python_status);
       }},
      {"catalog", [](const Json& v) { return run(read_local_mcp_catalog(v), write_local_mcp_catalog); }},
      {"status", [](const Json& v) { return run(read_local_agent_status(v), write_local_agent_status); }},
      {"tools",
       [](const Json& v) {
         // Success is reduced to the number of tools, so "[]" gives "0". The members of a tool are
         // compared elsewhere, through the "server full" catalog case, where the tools are written
         // out as part of their server.
         auto r = read_local_mcp_tools(v);
         if (!r) return Outcome{false, r.error()};
         return Outcome{true, std::to_string(r->size())};
       }},
      {"server_info",
       [](const Json& v) {
         // Tells only whether a record came back: null gives "absent" and {"name":"n"} gives
         // "present". What an info object holds is checked through the catalog, where an empty {}
         // is written with name, title and version all null.
         auto r = read_local_mcp_server_info(v);
         if (!r) return Outcome{false, r.error()};
         return Outcome{true, *r ? "present" : "absent"};
       }},
      {"catalog_error",
       [](const Json& v) {
         // Joins both members with a slash, so ["c","m"] gives "c/m" and a swap of the two
         // positions in the array form would show up as "m/c".
         auto r = read_local_mcp_catalog_error(v);
         if (!r) return Outcome{false, r.error()};
         return Outcome{true, *r ? (*r)->code + "/" + (*r)->message : "absent"};
       }},
  };
  return table;
}

// Required members only, as the daemon might send them.
const std::string kProcessRequired =
    R"("id":"p1","run_kind":"command","summary":"echo hi","command":"echo","args":["hi"],)"
    R"("status":"running","started_at":"t0","stdout":"","stderr":"","combined_output":"",)"
    R"("stdout_bytes":0,"stderr_bytes":0,"combined_bytes":0,"timed_out":false,)"
    R"("output_truncated":false,"discarded_bytes":0)";
// What kProcessRequired must turn into: 28 members in a fixed order, with every optional one
// written as null instead of being left out. The comparison is on exact text, so order and spacing
// matter. The same order gives the positions of the array form, which process_array follows. A new
// process field has to be added here, in process_array and in the element count of the expected
// messages.
const std::string kProcessWritten =
    R"({"id":"p1","run_kind":"command","summary":"echo hi","skill_name":null,"pid":null,)"
    R"("command":"echo","args":["hi"],"cwd":null,"status":"running","exit_code":null,)"
    R"("signal":null,"started_at":"t0","ended_at":null,"stdout":"","stderr":"",)"
    R"("combined_output":"","stdout_bytes":0,"stderr_bytes":0,"combined_bytes":0,)"
    R"("stdout_path":null,"stderr_path":null,"combined_path":null,"last_output_at":null,)"
    R"("error_message":null,"timed_out":false,"output_truncated":false,"discarded_bytes":0,"group_running":null})";

// The extra members go last, and a later duplicate key wins, so this can override a required
// member as well as add an optional one: passing "args":"a b" replaces the list from
// kProcessRequired. The comma is always added, so `extra` must hold at least one member or the
// text no longer parses.
std::string process_with(const std::string& extra) { return "{" + kProcessRequired + "," + extra + "}"; }

// The written process with its last member (group_running) given as `value`.
std::string process_written_with_group(const std::string& value) {
  // Works on a copy, since the constant is shared by other cases. The 20 is the length of
  // "group_running":null, made of 15 characters for the quoted key, one for the colon and four for
  // null. If the member were renamed in the constant, find would return npos and replace would
  // throw instead of leaving the text as it was.
  return std::string(kProcessWritten)
      .replace(kProcessWritten.find("\"group_running\":null"), 20, "\"group_running\":" + value);
}

// The process in the array form, every field in order; `tail` follows discarded_bytes.
std::string process_array(const std::string& tail) {
  // Holds 27 values before the tail. An empty tail is accepted and leaves group_running null,
  // ",true" fills position 28, and ",null,1" makes 29, which is refused as too long. The last
  // field may therefore be left off in the array form, although other optional fields need an
  // explicit null to hold their place.
  return R"(["p1","command","echo hi",null,null,"echo",["hi"],null,"running",null,null,"t0",null,"","","",)"
         R"(0,0,0,null,null,null,null,null,false,false,0)" +
         tail + "]";
}

// The required members of a process, without one of them.
std::string process_without(const std::string& key) {
  // Edits the parsed value rather than the text, so commas need no care. The result of parsing is
  // dereferenced unchecked, which relies on kProcessRequired being valid JSON once it is put in
  // braces.
  auto v = *json::parse_json("{" + kProcessRequired + "}");
  v.erase(key);
  return v.dump();
}

// Has no braces, so a case can append members before closing the object; such a tail brings its
// own leading comma, as the response_payload case does. The optional members left out here are
// expected back as null.
const std::string kExecRequired =
    R"("ok":true,"status":"exited","timed_out":false,"stdout":"a","stderr":"","combined_output":"a",)"
    R"("stdout_bytes":1,"stderr_bytes":0,"combined_bytes":1,"output_truncated":false,"discarded_bytes":0)";

// The request_payload keys stand in descending order on purpose for the comparison: the expected
// text has {"a":2,"b":1}, which shows that keys inside a free-form payload come out sorted.
const std::string kHistoryRequired = R"("id":"h1","source":"web","run_type":"command","status":"done","summary":"s",)"
                                     R"("request_payload":{"b":1,"a":2},"started_at":"t0")";

// Serves as input and as expected output alike, so it has to stay exactly as the writer prints it:
// all seven members, in writing order, without spaces. It is also nested inside a status record,
// both in the input and in the expected text. Its keys are camelCase, unlike the snake_case keys
// of the status record around it.
const std::string kDevice = R"({"configured":true,"serverUrl":"http://s","deviceId":"d1","fingerprint":"f",)"
                            R"("fingerprintVersion":"2","name":"box","autoConnect":false})";

// Leaves out daemon_port, device and managed_python, the three members a status may lack; each is
// then written as null. Counts and flags have no default, so dropping one of them from this
// fragment would turn the successful cases into missing-field errors.
const std::string kStatusRequired =
    R"("platform":"linux","state_dir":"/h","skills_dir":"/h/skills","mcp_config_path":"/h/mcp.json",)"
    R"("skill_count":2,"mcp_server_count":1,"daemon_running":true,"ws_connected":false,)"
    R"("approval_count":0,"capability_profile":"student","enabled_capability_packs":["learning_capture"],)"
    R"("recommended_skills":["Obsidian"],"device_configured":true)";

// Leaves out args and tools, which default to empty lists, and the nullable members, which are
// written as null. tool_count is required and is kept as sent, not worked out from the list: with
// no tools given it is still written as 1, and the "server full" case keeps 1 beside two tools.
const std::string kServerRequired =
    R"("name":"fs","enabled":true,"source":"managed","transport":"stdio","discovery_state":"ok",)"
    R"("cached":false,"discovered":true,"tool_count":1)";

// One row of the table-driven test. The label is free text that appears in failure output only; it
// is not part of the test name, so it may contain spaces and may repeat, as "required only" does
// in two suites.
struct Case {
  std::string label;
  // Must be a key of readers(); the test looks it up with at(), which throws for an unknown name
  // and so fails that case.
  std::string reader;
  std::string json;
  // Decides how `expect` is to be read: as output when true, as the exact error message when
  // false.
  bool ok;
  std::string expect;  // the written text (or a reader-specific summary), or the message
};
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as Case. Without it a failing parameter would be printed as raw bytes, and since the generated
// test names carry only an index, the label and input shown here are what identify the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label << ": " << c.reader << " " << c.json; }

// Carries no state of its own; it exists to bind the Case parameter to the test, and each
// INSTANTIATE_TEST_SUITE_P below adds a group of rows to it.
class RecordReading : public ::testing::TestWithParam<Case> {};

TEST_P(RecordReading, ReadsAndWritesOrNamesTheFault) {
  const Case& c = GetParam();
  auto value = json::parse_json(c.json);
  // The input of every case has to be well-formed JSON, including those that expect an error,
  // because the errors under test come from the readers and not from the parser. ASSERT leaves the
  // test here, before the empty result would be dereferenced.
  ASSERT_TRUE(value.has_value()) << c.json;
  const auto& reader = readers().at(c.reader);
  auto [ok, text] = reader(*value);
  // EXPECT rather than ASSERT, so a wrong flag does not hide the text: when a reader refuses input
  // it should accept, the next comparison prints its message.
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(text, c.expect);
  // What the writer gives reads back to the same record.
  if (ok && (text.starts_with("{") || text.starts_with("["))) {
    // Reached only for written JSON. Summaries such as "absent", "present", "0" or "c/m" start
    // with neither bracket and would not parse, so the condition above keeps them out.
    auto again = json::parse_json(text);
    ASSERT_TRUE(again.has_value()) << text;
    // Reading and writing the output once more must give the identical text. This holds for
    // array-form input too: ["w1","/tmp",false,"t"] is first written as an object, and that object
    // is what gets read here. The extra parentheses around Outcome are needed because the
    // preprocessor does not treat braces as grouping and would split the macro argument at the
    // comma.
    EXPECT_EQ(reader(*again), (Outcome{true, text}));
  }
}

// Sets the general rules on the process, watch, event and slice records. Whole numbers must fit
// their type: pid takes 4294967295 but not 4294967296, and a number out of range is an "invalid
// value", while 1.0 is an "invalid type" even though it is whole. Unknown members are dropped, and
// null equals absence for optional members but is refused for required ones. Lists stop at a bad
// element and return its message without an index, so one faulty record loses the whole list.
INSTANTIATE_TEST_SUITE_P(
    ProcessAndWatch, RecordReading,
    ::testing::Values(
        Case{"required only", "process", "{" + kProcessRequired + "}", true, kProcessWritten},
        Case{"optional null is absent", "process", process_with(R"("skill_name":null,"pid":null)"), true,
             kProcessWritten},
        Case{"unknown members dropped", "process", process_with(R"("extra":{"x":[1]},"zz":null)"), true,
             kProcessWritten},
        Case{"pid at u32 max", "process", process_with(R"("pid":4294967295)"), true,
             std::string(kProcessWritten).replace(kProcessWritten.find("\"pid\":null"), 10, "\"pid\":4294967295")},
        Case{"pid past u32", "process", process_with(R"("pid":4294967296)"), false,
             "invalid value: integer `4294967296`, expected u32"},
        Case{"pid negative", "process", process_with(R"("pid":-1)"), false,
             "invalid value: integer `-1`, expected u32"},
        Case{"pid string", "process", process_with(R"("pid":"1")"), false, R"(invalid type: string "1", expected u32)"},
        Case{"exit code i32 min", "process", process_with(R"("exit_code":-2147483648)"), true,
             std::string(kProcessWritten)
                 .replace(kProcessWritten.find("\"exit_code\":null"), 16, "\"exit_code\":-2147483648")},
        Case{"exit code past i32", "process", process_with(R"("exit_code":2147483648)"), false,
             "invalid value: integer `2147483648`, expected i32"},
        Case{"exit code float", "process", process_with(R"("exit_code":1.0)"), false,
             "invalid type: floating point `1.0`, expected i32"},
        Case{"byte count written as float", "process", process_with(R"("stdout_bytes":5.0)"), false,
             "invalid type: floating point `5.0`, expected u64"},
        Case{"byte count negative", "process", process_with(R"("discarded_bytes":-3)"), false,
             "invalid value: integer `-3`, expected u64"},
        Case{"args as a string", "process", process_with(R"("args":"a b")"), false,
             R"(invalid type: string "a b", expected a sequence)"},
        Case{"args holding a number", "process", process_with(R"("args":["a",2])"), false,
             "invalid type: integer `2`, expected a string"},
        Case{"summary null", "process", process_with(R"("summary":null)"), false,
             "invalid type: null, expected a string"},
        Case{"flag as string", "process", process_with(R"("timed_out":"no")"), false,
             R"(invalid type: string "no", expected a boolean)"},
        Case{"first missing in field order", "process",
             [] {
               // Two keys have to go, and process_without removes one, so the text is built in
               // place. With both id and status gone the message names id, the earlier field.
               // Missing fields are reported only after the members present have been read: the
               // "wrong type beats missing" case also lacks id, yet its message is about pid being
               // -5.
               auto v = *json::parse_json("{" + kProcessRequired + "}");
               v.erase("id");
               v.erase("status");
               return v.dump();
             }(),
             false, "missing field `id`"},
        Case{"missing last field", "process", process_without("discarded_bytes"), false,
             "missing field `discarded_bytes`"},
        Case{"wrong type beats missing", "process", R"({"pid":-5,"run_kind":"x"})", false,
             "invalid value: integer `-5`, expected u32"},
        Case{"first faulty member in key order", "process", process_with(R"("signal":1,"cwd":2)"), false,
             "invalid type: integer `2`, expected a string"},
        Case{"group still running", "process", process_with(R"("group_running":true)"), true,
             process_written_with_group("true")},
        Case{"group over", "process", process_with(R"("group_running":false)"), true,
             process_written_with_group("false")},
        Case{"group null is absent", "process", process_with(R"("group_running":null)"), true, kProcessWritten},
        Case{"group as string", "process", process_with(R"("group_running":"yes")"), false,
             R"(invalid type: string "yes", expected a boolean)"},
        Case{"array form without the group", "process", process_array(""), true, kProcessWritten},
        Case{"array form with the group", "process", process_array(",true"), true, process_written_with_group("true")},
        Case{"array form group wrong type", "process", process_array(",0"), false,
             "invalid type: integer `0`, expected a boolean"},
        Case{"array form lacking a required field", "process", "[\"p1\",\"command\"]", false,
             "invalid length 2, expected struct LocalManagedProcess with 28 elements"},
        Case{"array form too long", "process", process_array(",null,1"), false,
             "invalid length 29, expected fewer elements in array"},
        Case{"null record", "process", "null", false, "invalid type: null, expected struct LocalManagedProcess"},
        Case{"string record", "process", R"("p1")", false,
             R"(invalid type: string "p1", expected struct LocalManagedProcess)"},
        Case{"texts escaped on writing", "watch",
             R"({"id":"w\"1","path":"C:\\d\n\u0001é","recursive":true,"created_at":"t"})", true,
             R"({"id":"w\"1","path":"C:\\d\n\u0001é","recursive":true,"created_at":"t"})"},
        Case{"watch array form", "watch", R"(["w1","/tmp",false,"t"])", true,
             R"({"id":"w1","path":"/tmp","recursive":false,"created_at":"t"})"},
        Case{"watch array too short", "watch", R"(["w1","/tmp",false])", false,
             "invalid length 3, expected struct LocalFileWatch with 4 elements"},
        Case{"watch array empty", "watch", "[]", false,
             "invalid length 0, expected struct LocalFileWatch with 4 elements"},
        Case{"watch array too long", "watch", R"(["w1","/tmp",false,"t",1])", false,
             "invalid length 5, expected fewer elements in array"},
        Case{"watch array wrong element", "watch", R"(["w1","/tmp","yes","t"])", false,
             R"(invalid type: string "yes", expected a boolean)"},
        Case{"later duplicate key wins", "watch",
             R"({"id":1,"id":"w2","path":"/p","recursive":false,"created_at":"t"})", true,
             R"({"id":"w2","path":"/p","recursive":false,"created_at":"t"})"},
        Case{"event without filename", "event",
             R"({"id":"e","watch_id":"w","path":"/p","event_type":"change","at":"t"})", true,
             R"({"id":"e","watch_id":"w","path":"/p","event_type":"change","filename":null,"at":"t"})"},
        Case{"event without at", "event",
             R"({"id":"e","watch_id":"w","path":"/p","event_type":"change","filename":"f"})", false,
             "missing field `at`"},
        Case{"event array with null optional", "event", R"(["e","w","/p","rename",null,"t"])", true,
             R"({"id":"e","watch_id":"w","path":"/p","event_type":"rename","filename":null,"at":"t"})"},
        Case{"event array lacking the optional", "event", R"(["e","w","/p","rename"])", false,
             "invalid length 4, expected struct LocalFileWatchEvent with 6 elements"},
        Case{"slice", "slice",
             R"({"process_id":"p","stream":"stdout","offset":0,"next_offset":3,"bytes_read":3,)"
             R"("total_bytes":9,"has_more":true,"content":"abc","path":"/l","status":"running",)"
             R"("timed_out":false,"exit_code":-1})",
             true,
             R"({"process_id":"p","stream":"stdout","offset":0,"next_offset":3,"bytes_read":3,)"
             R"("total_bytes":9,"has_more":true,"content":"abc","path":"/l","status":"running",)"
             R"("exit_code":-1,"signal":null,"timed_out":false,"error_message":null})"},
        Case{"slice missing has_more", "slice",
             R"({"process_id":"p","stream":"stdout","offset":0,"next_offset":3,"bytes_read":3,)"
             R"("total_bytes":9,"content":"abc","path":"/l","status":"running","timed_out":false})",
             false, "missing field `has_more`"},
        Case{"empty list", "processes", "[]", true, "[]"},
        Case{"list of two", "watches",
             R"([{"id":"a","path":"/a","recursive":false,"created_at":"t"},["b","/b",true,"u"]])", true,
             R"([{"id":"a","path":"/a","recursive":false,"created_at":"t"},)"
             R"({"id":"b","path":"/b","recursive":true,"created_at":"u"}])"},
        Case{"list with a failing element", "events",
             R"([{"id":"e","watch_id":"w","path":"/p","event_type":"c","at":"t"},{"id":"e2"}])", false,
             "missing field `watch_id`"},
        Case{"list element not a record", "processes", "[5]", false,
             "invalid type: integer `5`, expected struct LocalManagedProcess"},
        Case{"list null", "processes", "null", false, "invalid type: null, expected a sequence"},
        Case{"list given an object", "watches", "{}", false, "invalid type: map, expected a sequence"}));

// The runtime record written from {}: everything is null except hasRunner and requiresSetup, which
// default to false. "kind":null has to remain the first member, because cases replace 11
// characters from position 1, just past the opening brace, to put another kind in its place.
const std::string kRuntimeNone =
    R"({"kind":null,"readiness":null,"hasRunner":false,"requiresSetup":false,"environment":null,)"
    R"("executable":null,"script":null,"requirements":null,"venvPath":null,"installedAt":null,)"
    R"("preparedAt":null,"lastError":null,"managedPythonError":null})";
// The capability written from name and enabled alone. The source was not given and comes out as
// "managed", its default; that default applies to a missing member only, as null is refused and an
// empty string is kept.
const std::string kCapabilityMinimal =
    R"({"name":"s","label":null,"description":null,"enabled":true,"source":"managed","slug":null,)"
    R"("owner":null,"version":null,"moderation":null,"installed_at":null,"runner":null,"runtime":null})";

// Wraps a single record in a list, since the "capabilities" reader takes a sequence. `members`
// follows a comma and so must not be empty; a case that needs nothing beyond name and enabled
// passes an unknown member, "x":1, which is dropped.
std::string capability_with(const std::string& members) { return R"([{"name":"s","enabled":true,)" + members + "}]"; }
// Replaces the first match only. `from` must occur in the text: otherwise find returns npos and
// replace throws std::out_of_range while the case list is being built, so a renamed key cannot
// slip through as an unchanged expected text.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}
// Gives the expected list for a capability with one null member filled in. `value` is inserted as
// raw JSON, so a string has to bring its own quotes: key runner with value "node" in quotes turns
// "runner":null into "runner":"node". It works only for keys that are null in kCapabilityMinimal,
// which rules out name, enabled and source.
std::string minimal_with(const std::string& key, const std::string& value) {
  return "[" + replace_once(kCapabilityMinimal, "\"" + key + "\":null", "\"" + key + "\":" + value) + "]";
}

// Covers defaults, which behave differently in the array form. The length in an error is the
// position where reading stopped, not always the number of elements sent: ["python","ready"] fills
// positions 0 and 1, the two flags at 2 and 3 take their defaults, and environment at 4 has none,
// so the message says 4. A capability array of four likewise reports 5, because source is
// defaulted. The runner accepts any JSON shape, whereas runtime must be a record or null.
INSTANTIATE_TEST_SUITE_P(
    RuntimeAndCapability, RecordReading,
    ::testing::Values(
        Case{"unknown member skipped", "runtime", R"({"kind":"python","unknown":1})", true,
             std::string(kRuntimeNone).replace(1, 11, R"("kind":"python")")},
        Case{"empty object", "runtime", "{}", true, kRuntimeNone},
        Case{"flag null", "runtime", R"({"kind":"command","hasRunner":null})", false,
             "invalid type: null, expected a boolean"},
        Case{"array of two counts the defaulted flags", "runtime", R"(["python","ready"])", false,
             "invalid length 4, expected struct LocalSkillRuntimeSummary with 13 elements"},
        Case{"array of three", "runtime", R"(["python","ready",true])", false,
             "invalid length 4, expected struct LocalSkillRuntimeSummary with 13 elements"},
        Case{"array of one", "runtime", R"(["python"])", false,
             "invalid length 1, expected struct LocalSkillRuntimeSummary with 13 elements"},
        Case{"array too long", "runtime", R"([null,null,false,false,null,null,null,null,null,null,null,null,null,1])",
             false, "invalid length 14, expected fewer elements in array"},
        Case{"string", "runtime", R"("python")", false,
             R"(invalid type: string "python", expected struct LocalSkillRuntimeSummary)"},
        Case{"number", "runtime", "3", false, "invalid type: integer `3`, expected struct LocalSkillRuntimeSummary"},
        Case{"null", "runtime", "null", false, "invalid type: null, expected struct LocalSkillRuntimeSummary"},
        Case{"name and enabled only", "capabilities", capability_with(R"("x":1)"), true,
             "[" + kCapabilityMinimal + "]"},
        Case{"source null", "capabilities", capability_with(R"("source":null)"), false,
             "invalid type: null, expected a string"},
        Case{"source empty kept", "capabilities", capability_with(R"("source":"")"), true,
             "[" + replace_once(kCapabilityMinimal, R"("managed")", R"("")") + "]"},
        Case{"without enabled", "capabilities", R"([{"name":"s"}])", false, "missing field `enabled`"},
        Case{"runner object sorted", "capabilities",
             capability_with(R"("runner":{"z":1,"command":"node","args":["a"]})"), true,
             minimal_with("runner", R"({"args":["a"],"command":"node","z":1})")},
        Case{"runner string", "capabilities", capability_with(R"("runner":"node")"), true,
             minimal_with("runner", R"("node")")},
        Case{"runner array", "capabilities", capability_with(R"("runner":[1,2.5])"), true,
             minimal_with("runner", R"([1,2.5])")},
        Case{"runner null", "capabilities", capability_with(R"("runner":null)"), true, "[" + kCapabilityMinimal + "]"},
        Case{"runtime null", "capabilities", capability_with(R"("runtime":null)"), true,
             "[" + kCapabilityMinimal + "]"},
        Case{"runtime nested", "capabilities", capability_with(R"("runtime":{"kind":"python"})"), true,
             minimal_with("runtime", std::string(kRuntimeNone).replace(1, 11, R"("kind":"python")"))},
        Case{"runtime refused fails the list", "capabilities",
             R"([{"name":"a","enabled":true},{"name":"b","enabled":true,"runtime":{"hasRunner":1}}])", false,
             "invalid type: integer `1`, expected a boolean"},
        Case{"runtime as a string", "capabilities", capability_with(R"("runtime":"x")"), false,
             R"(invalid type: string "x", expected struct LocalSkillRuntimeSummary)"},
        Case{"array form ending before source", "capabilities", R"([["s",null,null,true]])", false,
             "invalid length 5, expected struct LocalCapabilitySummary with 12 elements"},
        Case{"array form complete", "capabilities",
             R"([["s",null,null,true,"managed",null,null,null,null,null,null,null]])", true,
             "[" + kCapabilityMinimal + "]"},
        Case{"element not a record", "capabilities", R"([true])", false,
             "invalid type: boolean `true`, expected struct LocalCapabilitySummary"}));

// Separates a payload that is null from one that is not there. For payload and request_payload
// null is a value and is written back as null, while leaving the key out is an error;
// response_payload may be left out and is then written as null. Object keys inside payloads are
// sorted at every depth, but array elements keep their order: {"b":[{"d":1,"c":2}],"a":"x"}
// becomes {"a":"x","b":[{"c":2,"d":1}]}.
INSTANTIATE_TEST_SUITE_P(
    ApprovalExecutionHistory, RecordReading,
    ::testing::Values(
        Case{"payload null", "approvals",
             R"([{"id":"a","run_id":"r","created_at":"t","kind":"k","summary":"s","payload":null}])", true,
             R"([{"id":"a","run_id":"r","trace_id":null,"created_at":"t","kind":"k","summary":"s","payload":null}])"},
        Case{
            "payload sorted", "approvals",
            R"([{"id":"a","run_id":"r","created_at":"t","kind":"k","summary":"s","payload":{"b":[{"d":1,"c":2}],"a":"x"}}])",
            true,
            R"([{"id":"a","run_id":"r","trace_id":null,"created_at":"t","kind":"k","summary":"s","payload":{"a":"x","b":[{"c":2,"d":1}]}}])"},
        Case{"payload missing", "approvals", R"([{"id":"a","run_id":"r","created_at":"t","kind":"k","summary":"s"}])",
             false, "missing field `payload`"},
        Case{"run_id missing", "approvals", R"([{"id":"a","created_at":"t","kind":"k","summary":"s","payload":1}])",
             false, "missing field `run_id`"},
        Case{"approval array short", "approvals", R"([["a","r",null]])", false,
             "invalid length 3, expected struct LocalApproval with 7 elements"},
        Case{"required only", "execution", "{" + kExecRequired + "}", true,
             R"({"ok":true,"status":"exited","process_id":null,"exit_code":null,"signal":null,)"
             R"("timed_out":false,"error_message":null,"stdout":"a","stderr":"","combined_output":"a",)"
             R"("stdout_bytes":1,"stderr_bytes":0,"combined_bytes":1,"stdout_path":null,)"
             R"("stderr_path":null,"combined_path":null,"last_output_at":null,"output_truncated":false,)"
             R"("discarded_bytes":0,"response_payload":null})"},
        Case{"response payload keys ascend", "execution",
             "{" + kExecRequired + R"(,"response_payload":{"z":1,"m":{"y":1,"b":2},"a":null}})", true,
             R"({"ok":true,"status":"exited","process_id":null,"exit_code":null,"signal":null,)"
             R"("timed_out":false,"error_message":null,"stdout":"a","stderr":"","combined_output":"a",)"
             R"("stdout_bytes":1,"stderr_bytes":0,"combined_bytes":1,"stdout_path":null,)"
             R"("stderr_path":null,"combined_path":null,"last_output_at":null,"output_truncated":false,)"
             R"("discarded_bytes":0,"response_payload":{"a":null,"m":{"b":2,"y":1},"z":1}})"},
        Case{"without ok and others", "execution", R"({"timed_out":false})", false, "missing field `ok`"},
        Case{"history required only", "history", "[{" + kHistoryRequired + "}]", true,
             R"([{"id":"h1","run_id":null,"trace_id":null,"source":"web","run_type":"command",)"
             R"("status":"done","summary":"s","request_payload":{"a":2,"b":1},"response_payload":null,)"
             R"("stdout":null,"stderr":null,"error_message":null,"started_at":"t0","completed_at":null}])"},
        Case{
            "history request payload null", "history",
            R"([{"id":"h","source":"s","run_type":"r","status":"x","summary":"y","request_payload":null,"started_at":"t"}])",
            true,
            R"([{"id":"h","run_id":null,"trace_id":null,"source":"s","run_type":"r","status":"x",)"
            R"("summary":"y","request_payload":null,"response_payload":null,"stdout":null,"stderr":null,)"
            R"("error_message":null,"started_at":"t","completed_at":null}])"},
        Case{"history without request payload", "history",
             R"([{"id":"h","source":"s","run_type":"r","status":"x","summary":"y","started_at":"t"}])", false,
             "missing field `request_payload`"},
        Case{"history without started_at", "history",
             R"([{"id":"h","source":"s","run_type":"r","status":"x","summary":"y","request_payload":1}])", false,
             "missing field `started_at`"}));

// Covers the records that may be missing altogether and the status that nests them. A null device
// reads as absent, but a device object must be complete. Errors inside a nested device surface
// with their bare message: {"name":5} reports the integer, with no hint of the device and before
// its missing members are looked at. daemon_port is checked as u16, so 65535 passes and 70000 does
// not.
INSTANTIATE_TEST_SUITE_P(
    StatusRecords, RecordReading,
    ::testing::Values(
        Case{"device object", "device", kDevice, true, kDevice}, Case{"device null", "device", "null", true, "absent"},
        Case{"device array", "device", R"([true,"http://s","d1","f","2","box",false])", true, kDevice},
        Case{"device array of six", "device", R"([true,"http://s","d1","f","2","box"])", false,
             "invalid length 6, expected struct LocalAgentDevice with 7 elements"},
        Case{"device array of eight", "device", R"([true,"http://s","d1","f","2","box",false,1])", false,
             "invalid length 8, expected fewer elements in array"},
        Case{
            "device without name", "device",
            R"({"configured":true,"serverUrl":"","deviceId":"","fingerprint":"","fingerprintVersion":"","autoConnect":true})",
            false, "missing field `name`"},
        Case{"device number", "device", "1.5", false,
             "invalid type: floating point `1.5`, expected struct LocalAgentDevice"},
        Case{"python without installed", "python", R"({"source":"s","installing":false,"proxy_configured":false})",
             false, "missing field `installed`"},
        Case{"python path null and extra key", "python",
             R"({"source":"s","installed":false,"path":null,"installing":false,"proxy_configured":true,"x":[]})", true,
             R"({"source":"s","installed":false,"path":null,"executable":null,"release_tag":null,)"
             R"("asset_name":null,"target_triple":null,"version_prefix":null,"installed_at":null,)"
             R"("installing":false,"proxy_configured":true,"proxy_url":null,"proxy_source":null,)"
             R"("last_error":null,"last_error_code":null,"last_error_hint":null,"last_error_details":null,)"
             R"("last_error_at":null})"},
        Case{"status required only", "status", "{" + kStatusRequired + "}", true,
             R"({"platform":"linux","state_dir":"/h","skills_dir":"/h/skills","mcp_config_path":"/h/mcp.json",)"
             R"("skill_count":2,"mcp_server_count":1,"daemon_port":null,"daemon_running":true,"ws_connected":false,)"
             R"("approval_count":0,"capability_profile":"student","enabled_capability_packs":["learning_capture"],)"
             R"("recommended_skills":["Obsidian"],"device_configured":true,"device":null,"managed_python":null})"},
        Case{"status with device", "status",
             "{" + kStatusRequired + R"(,"daemon_port":65535,"device":)" + kDevice + "}", true,
             R"({"platform":"linux","state_dir":"/h","skills_dir":"/h/skills","mcp_config_path":"/h/mcp.json",)"
             R"("skill_count":2,"mcp_server_count":1,"daemon_port":65535,"daemon_running":true,"ws_connected":false,)"
             R"("approval_count":0,"capability_profile":"student","enabled_capability_packs":["learning_capture"],)"
             R"("recommended_skills":["Obsidian"],"device_configured":true,"device":)" +
                 kDevice + R"(,"managed_python":null})"},
        Case{"status port past u16", "status", "{" + kStatusRequired + R"(,"daemon_port":70000})", false,
             "invalid value: integer `70000`, expected u16"},
        Case{"status negative count", "status", R"({"skill_count":-1})", false,
             "invalid value: integer `-1`, expected usize"},
        Case{"status without platform", "status", R"({"state_dir":"/h"})", false, "missing field `platform`"},
        Case{"status device name a number", "status", "{" + kStatusRequired + R"(,"device":{"name":5}})", false,
             "invalid type: integer `5`, expected a string"}));

// Follows a catalog down through its servers to their tools, info and error. A list left out
// becomes [], but an explicit null for args is refused, so a default never stands in for null.
// Cases that append tool_count to kServerRequired rely on the later duplicate winning. Object and
// array forms may be mixed in one list, as the two tools of "server full" show. A tool array of
// three reports length 4, because input_schema is defaulted and annotations is not.
INSTANTIATE_TEST_SUITE_P(
    McpCatalog, RecordReading,
    ::testing::Values(
        Case{"generated_at only", "catalog", R"({"generated_at":"t"})", true, R"({"generated_at":"t","servers":[]})"},
        Case{"without generated_at", "catalog", R"({"servers":[]})", false, "missing field `generated_at`"},
        Case{"catalog null", "catalog", "null", false, "invalid type: null, expected struct LocalMcpCatalog"},
        Case{"catalog array form defaults servers", "catalog", R"(["t"])", true,
             R"({"generated_at":"t","servers":[]})"},
        Case{"server required only", "catalog", R"({"generated_at":"t","servers":[{)" + kServerRequired + "}]}", true,
             R"({"generated_at":"t","servers":[{"name":"fs","label":null,"description":null,"enabled":true,)"
             R"("source":"managed","transport":"stdio","command":null,"args":[],"cwd":null,"url":null,)"
             R"("discovery_state":"ok","cached":false,"discovered":true,"discovered_at":null,)"
             R"("protocol_version":null,"server_info":null,"tools":[],"tool_count":1,"error":null}]})"},
        Case{"server full", "catalog",
             R"({"generated_at":"t","servers":[{)" + kServerRequired +
                 R"(,"args":["-y"],"server_info":{},"tools":[{"name":"read","input_schema":{"type":"object","a":1}},)"
                 R"(["write","W",null,null,null]],"error":{"code":"c","message":"m"}}]})",
             true,
             R"({"generated_at":"t","servers":[{"name":"fs","label":null,"description":null,"enabled":true,)"
             R"("source":"managed","transport":"stdio","command":null,"args":["-y"],"cwd":null,"url":null,)"
             R"("discovery_state":"ok","cached":false,"discovered":true,"discovered_at":null,)"
             R"("protocol_version":null,"server_info":{"name":null,"title":null,"version":null},)"
             R"("tools":[{"name":"read","title":null,"description":null,"input_schema":{"a":1,"type":"object"},)"
             R"("annotations":null},{"name":"write","title":"W","description":null,"input_schema":null,)"
             R"("annotations":null}],"tool_count":1,"error":{"code":"c","message":"m"}}]})"},
        Case{"args null", "catalog", R"({"generated_at":"t","servers":[{)" + kServerRequired + R"(,"args":null}]})",
             false, "invalid type: null, expected a sequence"},
        Case{
            "without tool_count", "catalog",
            R"({"generated_at":"t","servers":[{"name":"fs","enabled":true,"source":"m","transport":"s","discovery_state":"ok","cached":false,"discovered":true}]})",
            false, "missing field `tool_count`"},
        Case{"tool_count negative", "catalog",
             R"({"generated_at":"t","servers":[{)" + kServerRequired + R"(,"tool_count":-1}]})", false,
             "invalid value: integer `-1`, expected usize"},
        Case{"tool_count string", "catalog",
             R"({"generated_at":"t","servers":[{)" + kServerRequired + R"(,"tool_count":"1"}]})", false,
             R"(invalid type: string "1", expected usize)"},
        Case{"server_info string", "catalog",
             R"({"generated_at":"t","servers":[{)" + kServerRequired + R"(,"server_info":"x"}]})", false,
             R"(invalid type: string "x", expected struct LocalMcpServerInfo)"},
        Case{"tool without name", "catalog",
             R"({"generated_at":"t","servers":[{)" + kServerRequired + R"(,"tools":[{"title":"x"}]}]})", false,
             "missing field `name`"},
        Case{"error without message", "catalog",
             R"({"generated_at":"t","servers":[{)" + kServerRequired + R"(,"error":{"code":"c"}}]})", false,
             "missing field `message`"},
        Case{"servers missing several", "catalog", R"({"generated_at":"t","servers":[{"tool_count":1,"cached":true}]})",
             false, "missing field `name`"},
        Case{"tool array of three", "tools", R"([["t","T","d"]])", false,
             "invalid length 4, expected struct LocalMcpTool with 5 elements"},
        Case{"tools empty", "tools", "[]", true, "0"}, Case{"server info null", "server_info", "null", true, "absent"},
        Case{"server info object", "server_info", R"({"name":"n"})", true, "present"},
        Case{"catalog error null", "catalog_error", "null", true, "absent"},
        Case{"catalog error array", "catalog_error", R"(["c","m"])", true, "c/m"}));

// Checks the wire form of a failure: the code of the command, a colon, then the reader's message
// unchanged. The code is passed in by the caller, so the same reader can serve several commands
// and still report which one failed.
TEST(Reencode, PutsTheCommandCodeBeforeTheMessage) {
  // Only id is given, so the next field in order, run_kind, is the one the message has to name.
  auto bad = reencode(*json::parse_json(R"({"id":"p"})"), decode_code::kProcessGet, read_local_managed_process,
                      write_local_managed_process);
  // Stops here on an unexpected success, since error() may be called only on a result that holds
  // no value.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(to_wire(bad.error()), "agentd_process_get_decode_failed:missing field `run_kind`");

  // On success the code leaves no trace: the result is the writer's text alone. An empty list is
  // enough to show that, and also that no records is a valid answer rather than an error.
  auto good =
      reencode(*json::parse_json("[]"), decode_code::kWatchList, read_local_file_watches, write_local_file_watches);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, "[]");
}

}  // namespace
}  // namespace larkspan::agent
