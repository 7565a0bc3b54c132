// The records the daemon and the agent home folder hand to the web view, with their readers,
// writers and the decode-failure codes the commands put before a reader's message.
// Readers take the daemon's JSON value (object or array form); writers append compact JSON in
// field order with every field present.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace larkspan::agent {

using Json = nlohmann::json;

// A member reaches JSON only through a field entry in the record's spec (see record.hpp), so a
// member added here needs an entry there as well. The array form is read by position, so an entry
// put in the middle of the list shifts the meaning of the elements after it.
struct LocalManagedProcess {
  std::string id;
  std::string run_kind;
  std::string summary;
  std::optional<std::string> skill_name;
  std::optional<uint32_t> pid;
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::string status;
  // An empty optional keeps "no exit code" apart from exit code 0: OptionalCodec writes the first
  // as null and the second as 0.
  std::optional<int32_t> exit_code;
  std::optional<std::string> signal;
  std::string started_at;
  std::optional<std::string> ended_at;
  // The C library defines stdout and stderr as macros, so the members carry the suffix _text while
  // the JSON keys stay without it.
  std::string stdout_text;  // key "stdout"
  std::string stderr_text;  // key "stderr"
  std::string combined_output;
  // The initialiser matters for a record declared without braces: a plain integer or bool member
  // would otherwise hold an indeterminate value, whereas strings, vectors and optionals start
  // empty by themselves.
  uint64_t stdout_bytes = 0;
  uint64_t stderr_bytes = 0;
  uint64_t combined_bytes = 0;
  std::optional<std::string> stdout_path;
  std::optional<std::string> stderr_path;
  std::optional<std::string> combined_path;
  std::optional<std::string> last_output_at;
  std::optional<std::string> error_message;
  bool timed_out = false;
  bool output_truncated = false;
  uint64_t discarded_bytes = 0;
  // After the direct child's end: whether what it started in its process group still runs.
  std::optional<bool> group_running;
};

struct LocalProcessOutputSlice {
  std::string process_id;
  std::string stream;
  uint64_t offset = 0;
  uint64_t next_offset = 0;
  // Held separately from content.size(); nothing in this type keeps the two numbers equal.
  uint64_t bytes_read = 0;
  uint64_t total_bytes = 0;
  bool has_more = false;
  std::string content;
  std::string path;
  std::string status;
  std::optional<int32_t> exit_code;
  std::optional<std::string> signal;
  bool timed_out = false;
  std::optional<std::string> error_message;
};

// Array input is matched by position. With a spec of four required fields, an array of two
// elements fails in read_record at index 2 with "invalid length 2, expected struct LocalFileWatch
// with 4 elements".
struct LocalFileWatch {
  std::string id;
  std::string path;
  bool recursive = false;
  std::string created_at;
};

struct LocalFileWatchEvent {
  std::string id;
  std::string watch_id;
  std::string path;
  std::string event_type;
  std::optional<std::string> filename;
  std::string at;
};

// camelCase keys; every field optional, the two flags false when absent.
struct LocalSkillRuntimeSummary {
  std::optional<std::string> kind;
  std::optional<std::string> readiness;
  bool has_runner = false;      // "hasRunner"
  bool requires_setup = false;  // "requiresSetup"
  std::optional<std::string> environment;
  std::optional<std::string> executable;
  std::optional<std::string> script;
  std::optional<std::string> requirements;
  std::optional<std::string> venv_path;             // "venvPath"
  std::optional<std::string> installed_at;          // "installedAt"
  std::optional<std::string> prepared_at;           // "preparedAt"
  std::optional<std::string> last_error;            // "lastError"
  std::optional<std::string> managed_python_error;  // "managedPythonError"

  // Compares member by member, so a new member takes part without further work, but its type must
  // itself have operator== or this comparison becomes deleted.
  bool operator==(const LocalSkillRuntimeSummary&) const = default;
};

// Gives LocalCapabilitySummary::source its starting value.
inline constexpr std::string_view kDefaultCapabilitySource = "managed";

// Besides the daemon's answers, list_mcp_json_servers fills this type from mcp.json when the
// daemon is down, so a change of meaning here has to hold for both origins.
struct LocalCapabilitySummary {
  std::string name;
  std::optional<std::string> label;
  std::optional<std::string> description;
  bool enabled = false;
  // Braces are needed because std::string converts from a string_view only explicitly; "=
  // kDefaultCapabilitySource" would not compile. When reading, WhenAbsent::none leaves this value
  // in place, but WhenAbsent::default_value replaces it with the field's default_text, which is
  // empty unless the spec names one.
  std::string source{kDefaultCapabilitySource};
  std::optional<std::string> slug;
  std::optional<std::string> owner;
  std::optional<std::string> version;
  std::optional<std::string> moderation;
  std::optional<std::string> installed_at;
  // Two states could mean "nothing" here: an empty optional and a held JSON null. OptValueCodec
  // turns an incoming null into the empty optional and writes either state as null, so code that
  // tests has_value() should not store a null itself.
  std::optional<Json> runner;
  std::optional<LocalSkillRuntimeSummary> runtime;
};

struct LocalApproval {
  std::string id;
  std::string run_id;
  std::optional<std::string> trace_id;
  std::string created_at;
  std::string kind;
  std::string summary;
  // A default-constructed Json is null, so this member has a valid value even before it is read.
  // It can be an object, an array or a scalar; check the kind before indexing into it.
  Json payload;
};

struct LocalCommandExecutionResult {
  // Starts false, so a result that was never filled in does not pass for a success.
  bool ok = false;
  std::string status;
  std::optional<std::string> process_id;
  std::optional<int32_t> exit_code;
  std::optional<std::string> signal;
  bool timed_out = false;
  std::optional<std::string> error_message;
  std::string stdout_text;  // key "stdout"
  std::string stderr_text;  // key "stderr"
  std::string combined_output;
  uint64_t stdout_bytes = 0;
  uint64_t stderr_bytes = 0;
  uint64_t combined_bytes = 0;
  std::optional<std::string> stdout_path;
  std::optional<std::string> stderr_path;
  std::optional<std::string> combined_path;
  std::optional<std::string> last_output_at;
  bool output_truncated = false;
  uint64_t discarded_bytes = 0;
  std::optional<Json> response_payload;
};

struct LocalRunHistoryItem {
  std::string id;
  std::optional<std::string> run_id;
  std::optional<std::string> trace_id;
  std::string source;
  std::string run_type;
  std::string status;
  std::string summary;
  Json request_payload;
  std::optional<Json> response_payload;
  // Optional here, unlike the plain strings of LocalManagedProcess: null for no captured text
  // stays distinct from "" for text that is empty.
  std::optional<std::string> stdout_text;  // key "stdout"
  std::optional<std::string> stderr_text;  // key "stderr"
  std::optional<std::string> error_message;
  std::string started_at;
  std::optional<std::string> completed_at;
};

// camelCase keys; the device token is never part of it.
struct LocalAgentDevice {
  bool configured = false;
  std::string server_url;  // "serverUrl"
  std::string device_id;   // "deviceId"
  std::string fingerprint;
  std::string fingerprint_version;  // "fingerprintVersion"
  std::string name;
  // Unlike the other flags in these records this one starts true. read_record begins with a fresh
  // record, so an absent key marked WhenAbsent::none keeps true, while WhenAbsent::default_value
  // would call FlagCodec::set_default and turn it into false.
  bool auto_connect = true;  // "autoConnect"

  bool operator==(const LocalAgentDevice&) const = default;
};

// Comes either from the daemon or from derive_local_managed_python_status, which reads the agent
// home when the daemon is down.
struct LocalManagedPythonStatus {
  std::string source;
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> executable;
  std::optional<std::string> release_tag;
  std::optional<std::string> asset_name;
  std::optional<std::string> target_triple;
  std::optional<std::string> version_prefix;
  std::optional<std::string> installed_at;
  bool installing = false;
  bool proxy_configured = false;
  std::optional<std::string> proxy_url;
  std::optional<std::string> proxy_source;
  std::optional<std::string> last_error;
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_hint;
  std::optional<std::string> last_error_details;
  std::optional<std::string> last_error_at;

  bool operator==(const LocalManagedPythonStatus&) const = default;
};

struct LocalMcpServerInfo {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> version;
};

struct LocalMcpTool {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  Json input_schema;  // null when absent
  std::optional<Json> annotations;
};

struct LocalMcpCatalogError {
  std::string code;
  std::string message;
};

struct LocalMcpServerCatalog {
  std::string name;
  std::optional<std::string> label;
  std::optional<std::string> description;
  bool enabled = false;
  // Starts empty, without the "managed" default that LocalCapabilitySummary::source has.
  std::string source;
  std::string transport;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::optional<std::string> url;
  std::string discovery_state;
  bool cached = false;
  bool discovered = false;
  std::optional<std::string> discovered_at;
  std::optional<std::string> protocol_version;
  std::optional<LocalMcpServerInfo> server_info;
  std::vector<LocalMcpTool> tools;
  // A number of its own, not computed from tools; code that changes the list must update it too.
  uint64_t tool_count = 0;
  std::optional<LocalMcpCatalogError> error;
};

// Decoding is all or nothing: RecordListCodec stops at the first bad element, so one malformed
// tool in one server makes the whole catalogue fail. The message passes up unchanged and does not
// say which server or tool it came from.
struct LocalMcpCatalog {
  std::string generated_at;
  std::vector<LocalMcpServerCatalog> servers;
};

// read_record marks the fields it has met in a std::bitset<64>, whose set() and test() throw for
// an index above 63, so a record must stay within 64 fields.
struct LocalAgentStatus {
  std::string platform;
  std::string state_dir;
  std::string skills_dir;
  std::string mcp_config_path;
  uint64_t skill_count = 0;
  uint64_t mcp_server_count = 0;
  // Says nothing by itself about a live daemon; daemon_running is a separate member, and this type
  // does not tie the two together.
  std::optional<uint16_t> daemon_port;
  bool daemon_running = false;
  bool ws_connected = false;
  uint64_t approval_count = 0;
  std::string capability_profile;
  std::vector<std::string> enabled_capability_packs;
  std::vector<std::string> recommended_skills;
  bool device_configured = false;
  // Independent of device_configured as far as this type goes, so test the optional before using
  // it rather than relying on the flag.
  std::optional<LocalAgentDevice> device;
  std::optional<LocalManagedPythonStatus> managed_python;
};

// The error is the bare message, without a code. Where T is itself an optional there are three
// outcomes: an error, a success holding nothing and a success holding a record. Testing the result
// alone then does not prove that a record is there.
template <class T>
using Read = std::expected<T, std::string>;

// ----- readers and writers (a failing reader gives the decoder's message) -----

Read<LocalManagedProcess> read_local_managed_process(const Json& value);
// Writers add to the end of `out` and do not clear it, which lets one record be written inside
// another; start with an empty string to get a standalone text.
void write_local_managed_process(const LocalManagedProcess& record, std::string& out);
// A value that is not an array is an error, and so is an array with one bad element; no partial
// list is returned. An empty array gives an empty list.
Read<std::vector<LocalManagedProcess>> read_local_managed_processes(const Json& value);
void write_local_managed_processes(const std::vector<LocalManagedProcess>& list, std::string& out);

Read<LocalProcessOutputSlice> read_local_process_output_slice(const Json& value);
void write_local_process_output_slice(const LocalProcessOutputSlice& record, std::string& out);

Read<LocalFileWatch> read_local_file_watch(const Json& value);
void write_local_file_watch(const LocalFileWatch& record, std::string& out);
Read<std::vector<LocalFileWatch>> read_local_file_watches(const Json& value);
void write_local_file_watches(const std::vector<LocalFileWatch>& list, std::string& out);

Read<LocalFileWatchEvent> read_local_file_watch_event(const Json& value);
void write_local_file_watch_event(const LocalFileWatchEvent& record, std::string& out);
Read<std::vector<LocalFileWatchEvent>> read_local_file_watch_events(const Json& value);
void write_local_file_watch_events(const std::vector<LocalFileWatchEvent>& list, std::string& out);

Read<LocalSkillRuntimeSummary> read_local_skill_runtime_summary(const Json& value);
void write_local_skill_runtime_summary(const LocalSkillRuntimeSummary& record, std::string& out);

Read<std::vector<LocalCapabilitySummary>> read_local_capability_summaries(const Json& value);
void write_local_capability_summaries(const std::vector<LocalCapabilitySummary>& list, std::string& out);

Read<std::vector<LocalApproval>> read_local_approvals(const Json& value);
void write_local_approvals(const std::vector<LocalApproval>& list, std::string& out);

Read<LocalCommandExecutionResult> read_local_command_execution_result(const Json& value);
void write_local_command_execution_result(const LocalCommandExecutionResult& record, std::string& out);

Read<std::vector<LocalRunHistoryItem>> read_local_run_history_items(const Json& value);
void write_local_run_history_items(const std::vector<LocalRunHistoryItem>& list, std::string& out);

// Null gives an absent record.
Read<std::optional<LocalAgentDevice>> read_local_agent_device(const Json& value);
// Takes the bare record although the reader yields an optional, so this pair does not fit
// reencode, whose T must be the same for both functions. The caller has to deal with the empty
// case before writing.
void write_local_agent_device(const LocalAgentDevice& record, std::string& out);
Read<std::optional<LocalManagedPythonStatus>> read_local_managed_python_status(const Json& value);
void write_local_managed_python_status(const LocalManagedPythonStatus& record, std::string& out);

Read<LocalMcpCatalog> read_local_mcp_catalog(const Json& value);
Read<std::vector<LocalMcpServerCatalog>> read_local_mcp_server_catalogs(const Json& value);
Read<std::optional<LocalMcpServerInfo>> read_local_mcp_server_info(const Json& value);
Read<std::vector<LocalMcpTool>> read_local_mcp_tools(const Json& value);
Read<std::optional<LocalMcpCatalogError>> read_local_mcp_catalog_error(const Json& value);
// The catalogue is the only MCP record with a writer of its own here; servers, tools and errors
// are written as parts of it.
void write_local_mcp_catalog(const LocalMcpCatalog& record, std::string& out);

Read<LocalAgentStatus> read_local_agent_status(const Json& value);
void write_local_agent_status(const LocalAgentStatus& record, std::string& out);

// ----- the codes a command puts before a reader's message -----

namespace decode_code {
// The codes carry no trailing colon, because reencode hands code and message to make_error as
// separate arguments.
inline constexpr std::string_view kProcess = "agentd_process_decode_failed";
inline constexpr std::string_view kSkillProcess = "agentd_skill_process_decode_failed";
inline constexpr std::string_view kProcessGet = "agentd_process_get_decode_failed";
inline constexpr std::string_view kProcessStop = "agentd_process_stop_decode_failed";
inline constexpr std::string_view kProcessList = "agentd_process_list_decode_failed";
inline constexpr std::string_view kProcessOutput = "agentd_process_output_decode_failed";
inline constexpr std::string_view kProcessLog = "agentd_process_log_decode_failed";
inline constexpr std::string_view kWatch = "agentd_watch_decode_failed";
inline constexpr std::string_view kWatchList = "agentd_watch_list_decode_failed";
inline constexpr std::string_view kWatchEvents = "agentd_watch_events_decode_failed";
inline constexpr std::string_view kSkills = "agentd_skills_decode_failed";
inline constexpr std::string_view kMcp = "agentd_mcp_decode_failed";
inline constexpr std::string_view kApprovals = "agentd_approvals_decode_failed";
inline constexpr std::string_view kProcessWait = "agentd_process_wait_decode_failed";
inline constexpr std::string_view kCommand = "agentd_command_decode_failed";
inline constexpr std::string_view kSkill = "agentd_skill_decode_failed";
inline constexpr std::string_view kRunHistory = "agentd_run_history_decode_failed";
inline constexpr std::string_view kMcpCatalog = "agentd_mcp_catalog_decode_failed";
inline constexpr std::string_view kStatus = "agentd_status_decode_failed";
}  // namespace decode_code

// Reads a daemon result with `read` and writes it back with `write`: the command's JSON text, or
// the error `code:message` (e.g. "agentd_process_get_decode_failed:missing field `status`").
template <class T>
std::expected<std::string, Error> reencode(const Json& result, std::string_view code, Read<T> (*read)(const Json&),
                                           void (*write)(const T&, std::string&)) {
  // The result is decoded completely before any text is produced, so a failure never yields half a
  // record. The round trip also normalises: unknown keys are dropped, array input comes out as an
  // object, and absent optional fields appear as null.
  auto record = read(result);
  if (!record) return std::unexpected(make_error(std::string(code), std::move(record.error())));
  std::string out;
  // `out` must be empty at this point, since the writer appends to it and the string is returned
  // as the whole answer.
  write(*record, out);
  return out;
}

}  // namespace larkspan::agent
