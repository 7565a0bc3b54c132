/*
 * Converts the agent's local records to and from JSON by means of tables. Each record type has a
 * constexpr array whose entries tie a JSON key to a member, a codec and a rule for a missing key;
 * a macro wraps each array in a spec_of specialization. The public functions at the end only pick
 * the record type and the shape, which is one record, a list or an optional record, and pass the
 * value to the generic code in the record namespace. A change to the JSON of a type is therefore
 * made in its array.
 */
#include "agent/records.hpp"

#include <array>

#include "agent/record.hpp"

namespace larkspan::agent {

namespace record {

// Declared before the field lists, whose nested-record codecs use them.
template <>
const RecordSpec<LocalManagedProcess>& spec_of<LocalManagedProcess>();
// A new record type needs three things here: a declaration in this group, a field array and a
// LARKSPAN_RECORD_SPEC line. C++ requires an explicit specialization to be declared before any use
// that would instantiate the primary template, so the declaration cannot be left to the macro
// further down.
template <>
const RecordSpec<LocalProcessOutputSlice>& spec_of<LocalProcessOutputSlice>();
template <>
const RecordSpec<LocalFileWatch>& spec_of<LocalFileWatch>();
template <>
const RecordSpec<LocalFileWatchEvent>& spec_of<LocalFileWatchEvent>();
template <>
const RecordSpec<LocalSkillRuntimeSummary>& spec_of<LocalSkillRuntimeSummary>();
template <>
const RecordSpec<LocalCapabilitySummary>& spec_of<LocalCapabilitySummary>();
template <>
const RecordSpec<LocalApproval>& spec_of<LocalApproval>();
template <>
const RecordSpec<LocalCommandExecutionResult>& spec_of<LocalCommandExecutionResult>();
template <>
const RecordSpec<LocalRunHistoryItem>& spec_of<LocalRunHistoryItem>();
template <>
const RecordSpec<LocalAgentDevice>& spec_of<LocalAgentDevice>();
template <>
const RecordSpec<LocalManagedPythonStatus>& spec_of<LocalManagedPythonStatus>();
template <>
const RecordSpec<LocalMcpServerInfo>& spec_of<LocalMcpServerInfo>();
template <>
const RecordSpec<LocalMcpTool>& spec_of<LocalMcpTool>();
template <>
const RecordSpec<LocalMcpCatalogError>& spec_of<LocalMcpCatalogError>();
template <>
const RecordSpec<LocalMcpServerCatalog>& spec_of<LocalMcpServerCatalog>();
template <>
const RecordSpec<LocalMcpCatalog>& spec_of<LocalMcpCatalog>();
template <>
const RecordSpec<LocalAgentStatus>& spec_of<LocalAgentStatus>();

namespace {

// The rule for a missing key is separate from the codec. The codec fixes the type of the value, so
// a helper below is one pairing of the two, and the same codec can appear under two rules, as
// TextCodec does in text and text_or.
constexpr auto kRequired = WhenAbsent::required;
constexpr auto kNone = WhenAbsent::none;
constexpr auto kDefault = WhenAbsent::default_value;

// M is a pointer to a member, such as &P::id, given as a template argument. Member and codec are
// thus bound at compile time, and the call can stand in a constexpr array.
template <auto M>
constexpr auto text(std::string_view key) {
  return field<TextCodec, M>(key, kRequired);
}
// The one helper that supplies a fallback of its own. It is a string_view inside a constexpr
// table, so it should name a constant with static storage, as kDefaultCapabilitySource does.
template <auto M>
constexpr auto text_or(std::string_view key, std::string_view fallback) {
  return field<TextCodec, M>(key, kDefault, fallback);
}
// For members that may hold no text. The key may be left out, unlike with text, where its absence
// is an error.
template <auto M>
constexpr auto opt_text(std::string_view key) {
  return field<OptTextCodec, M>(key, kNone);
}
template <auto M>
constexpr auto texts(std::string_view key) {
  return field<TextListCodec, M>(key, kRequired);
}
// Same codec as texts but with the default rule, so a record without the key still reads. An MCP
// server's args use it, while the args of a process are required.
template <auto M>
constexpr auto texts_or_empty(std::string_view key) {
  return field<TextListCodec, M>(key, kDefault);
}
template <auto M>
constexpr auto flag(std::string_view key) {
  return field<FlagCodec, M>(key, kRequired);
}
// The lenient counterpart of flag, for a boolean whose key may be left out. The skill runtime
// summary uses it; the other tables demand their plain flags.
template <auto M>
constexpr auto flag_or_false(std::string_view key) {
  return field<FlagCodec, M>(key, kDefault);
}
// Null, or absent (in the array form too, as a record from a daemon that predates it), is none.
template <auto M>
constexpr auto opt_flag_or_none(std::string_view key) {
  return field<OptFlagCodec, M>(key, kDefault);
}
template <auto M>
constexpr auto u64(std::string_view key) {
  return field<U64Codec, M>(key, kRequired);
}
// Has a codec of its own beside u64 because the codec has to match the member's type. Counts such
// as skill_count use this one, while byte counts and offsets use u64.
template <auto M>
constexpr auto usize(std::string_view key) {
  return field<UsizeCodec, M>(key, kRequired);
}
// The optional integers differ in width and sign to suit their members: a pid is unsigned 32-bit,
// an exit code is signed, and a port takes 16 bits, so at most 65535.
template <auto M>
constexpr auto opt_u32(std::string_view key) {
  return field<OptU32Codec, M>(key, kNone);
}
template <auto M>
constexpr auto opt_i32(std::string_view key) {
  return field<OptI32Codec, M>(key, kNone);
}
template <auto M>
constexpr auto opt_u16(std::string_view key) {
  return field<OptU16Codec, M>(key, kNone);
}
// For members that keep a piece of JSON as it is, with no record type behind it. The key itself
// must be present.
template <auto M>
constexpr auto value(std::string_view key) {
  return field<ValueCodec, M>(key, kRequired);
}
// Shares the codec of value but accepts a missing key. Compare opt_value, whose member is an
// optional and so can hold no value at all.
template <auto M>
constexpr auto value_or_null(std::string_view key) {
  return field<ValueCodec, M>(key, kDefault);
}
template <auto M>
constexpr auto opt_value(std::string_view key) {
  return field<OptValueCodec, M>(key, kNone);
}
// R is named apart from the member because the codec needs it to find the nested table through
// spec_of<R>. That use is why the specializations are declared above.
template <class R, auto M>
constexpr auto opt_record(std::string_view key) {
  return field<OptRecordCodec<R>, M>(key, kNone);
}
// Each element goes through the table of R, so a change to that table also changes every list
// built with this helper.
template <class R, auto M>
constexpr auto records_or_empty(std::string_view key) {
  return field<RecordListCodec<R>, M>(key, kDefault);
}

using P = LocalManagedProcess;
// The array type is deduced, so the element count follows the list and all entries must have one
// common type, whatever their codec. The keys "stdout" and "stderr" map to members with a _text
// suffix, as both bare names are macros in <cstdio>. Only group_running uses the default rule, so
// that records written before it existed can still be read.
constexpr std::array kProcessFields{
    text<&P::id>("id"),
    text<&P::run_kind>("run_kind"),
    text<&P::summary>("summary"),
    opt_text<&P::skill_name>("skill_name"),
    opt_u32<&P::pid>("pid"),
    text<&P::command>("command"),
    texts<&P::args>("args"),
    opt_text<&P::cwd>("cwd"),
    text<&P::status>("status"),
    opt_i32<&P::exit_code>("exit_code"),
    opt_text<&P::signal>("signal"),
    text<&P::started_at>("started_at"),
    opt_text<&P::ended_at>("ended_at"),
    text<&P::stdout_text>("stdout"),
    text<&P::stderr_text>("stderr"),
    text<&P::combined_output>("combined_output"),
    u64<&P::stdout_bytes>("stdout_bytes"),
    u64<&P::stderr_bytes>("stderr_bytes"),
    u64<&P::combined_bytes>("combined_bytes"),
    opt_text<&P::stdout_path>("stdout_path"),
    opt_text<&P::stderr_path>("stderr_path"),
    opt_text<&P::combined_path>("combined_path"),
    opt_text<&P::last_output_at>("last_output_at"),
    opt_text<&P::error_message>("error_message"),
    flag<&P::timed_out>("timed_out"),
    flag<&P::output_truncated>("output_truncated"),
    u64<&P::discarded_bytes>("discarded_bytes"),
    opt_flag_or_none<&P::group_running>("group_running"),
};

using S = LocalProcessOutputSlice;
// Three keys may be missing: exit_code, signal and error_message. The offsets and byte counts are
// all required, so a reader that pages through output need not handle a slice without next_offset.
constexpr std::array kSliceFields{
    text<&S::process_id>("process_id"),
    text<&S::stream>("stream"),
    u64<&S::offset>("offset"),
    u64<&S::next_offset>("next_offset"),
    u64<&S::bytes_read>("bytes_read"),
    u64<&S::total_bytes>("total_bytes"),
    flag<&S::has_more>("has_more"),
    text<&S::content>("content"),
    text<&S::path>("path"),
    text<&S::status>("status"),
    opt_i32<&S::exit_code>("exit_code"),
    opt_text<&S::signal>("signal"),
    flag<&S::timed_out>("timed_out"),
    opt_text<&S::error_message>("error_message"),
};

using W = LocalFileWatch;
// All four keys are required, so a watch stored without one of them does not read.
constexpr std::array kWatchFields{
    text<&W::id>("id"),
    text<&W::path>("path"),
    flag<&W::recursive>("recursive"),
    text<&W::created_at>("created_at"),
};

using WE = LocalFileWatchEvent;
// Only filename may be missing. The event has an id of its own, and watch_id is a separate
// required key.
constexpr std::array kWatchEventFields{
    text<&WE::id>("id"),
    text<&WE::watch_id>("watch_id"),
    text<&WE::path>("path"),
    text<&WE::event_type>("event_type"),
    opt_text<&WE::filename>("filename"),
    text<&WE::at>("at"),
};

using RS = LocalSkillRuntimeSummary;
// No key is required here: with an empty object the two flags take the default and the rest are
// none. The keys are camelCase, unlike those of the capability record that contains this one, so
// "installedAt" here and "installed_at" there are different spellings that both have to stay.
constexpr std::array kRuntimeSummaryFields{
    opt_text<&RS::kind>("kind"),
    opt_text<&RS::readiness>("readiness"),
    flag_or_false<&RS::has_runner>("hasRunner"),
    flag_or_false<&RS::requires_setup>("requiresSetup"),
    opt_text<&RS::environment>("environment"),
    opt_text<&RS::executable>("executable"),
    opt_text<&RS::script>("script"),
    opt_text<&RS::requirements>("requirements"),
    opt_text<&RS::venv_path>("venvPath"),
    opt_text<&RS::installed_at>("installedAt"),
    opt_text<&RS::prepared_at>("preparedAt"),
    opt_text<&RS::last_error>("lastError"),
    opt_text<&RS::managed_python_error>("managedPythonError"),
};

using C = LocalCapabilitySummary;
// Only name and enabled are required. A missing source becomes kDefaultCapabilitySource, the same
// constant that list_mcp_json_servers sets. The runner stays plain JSON, while runtime is read
// through its own table.
constexpr std::array kCapabilityFields{
    text<&C::name>("name"),
    opt_text<&C::label>("label"),
    opt_text<&C::description>("description"),
    flag<&C::enabled>("enabled"),
    text_or<&C::source>("source", kDefaultCapabilitySource),
    opt_text<&C::slug>("slug"),
    opt_text<&C::owner>("owner"),
    opt_text<&C::version>("version"),
    opt_text<&C::moderation>("moderation"),
    opt_text<&C::installed_at>("installed_at"),
    opt_value<&C::runner>("runner"),
    opt_record<RS, &C::runtime>("runtime"),
};

using A = LocalApproval;
// The payload must be present but has no table, so its content is not checked against a record
// type here. Only trace_id may be missing.
constexpr std::array kApprovalFields{
    text<&A::id>("id"),
    text<&A::run_id>("run_id"),
    opt_text<&A::trace_id>("trace_id"),
    text<&A::created_at>("created_at"),
    text<&A::kind>("kind"),
    text<&A::summary>("summary"),
    value<&A::payload>("payload"),
};

using X = LocalCommandExecutionResult;
// Many keys repeat those of the process table, but the two lists are independent: an output field
// added to one does not appear in the other. Here process_id may be missing, whereas a process
// must have its id.
constexpr std::array kExecutionFields{
    flag<&X::ok>("ok"),
    text<&X::status>("status"),
    opt_text<&X::process_id>("process_id"),
    opt_i32<&X::exit_code>("exit_code"),
    opt_text<&X::signal>("signal"),
    flag<&X::timed_out>("timed_out"),
    opt_text<&X::error_message>("error_message"),
    text<&X::stdout_text>("stdout"),
    text<&X::stderr_text>("stderr"),
    text<&X::combined_output>("combined_output"),
    u64<&X::stdout_bytes>("stdout_bytes"),
    u64<&X::stderr_bytes>("stderr_bytes"),
    u64<&X::combined_bytes>("combined_bytes"),
    opt_text<&X::stdout_path>("stdout_path"),
    opt_text<&X::stderr_path>("stderr_path"),
    opt_text<&X::combined_path>("combined_path"),
    opt_text<&X::last_output_at>("last_output_at"),
    flag<&X::output_truncated>("output_truncated"),
    u64<&X::discarded_bytes>("discarded_bytes"),
    opt_value<&X::response_payload>("response_payload"),
};

using H = LocalRunHistoryItem;
// Output is optional in a history item, although the same keys are required in process and
// execution records. Likewise the request payload must be present while the response payload may
// be missing, as may completed_at.
constexpr std::array kHistoryFields{
    text<&H::id>("id"),
    opt_text<&H::run_id>("run_id"),
    opt_text<&H::trace_id>("trace_id"),
    text<&H::source>("source"),
    text<&H::run_type>("run_type"),
    text<&H::status>("status"),
    text<&H::summary>("summary"),
    value<&H::request_payload>("request_payload"),
    opt_value<&H::response_payload>("response_payload"),
    opt_text<&H::stdout_text>("stdout"),
    opt_text<&H::stderr_text>("stderr"),
    opt_text<&H::error_message>("error_message"),
    text<&H::started_at>("started_at"),
    opt_text<&H::completed_at>("completed_at"),
};

using D = LocalAgentDevice;
// All seven keys are required and spelled in camelCase. There is no partly filled device: where
// one may be lacking, the whole record is null or absent, as in read_local_agent_device and in the
// status table.
constexpr std::array kDeviceFields{
    flag<&D::configured>("configured"),
    text<&D::server_url>("serverUrl"),
    text<&D::device_id>("deviceId"),
    text<&D::fingerprint>("fingerprint"),
    text<&D::fingerprint_version>("fingerprintVersion"),
    text<&D::name>("name"),
    flag<&D::auto_connect>("autoConnect"),
};

using MP = LocalManagedPythonStatus;
// Only source and the three flags are required. These are also the members that
// derive_local_managed_python_status sets in every case, so a status derived from an empty install
// record still carries each required key when written.
constexpr std::array kManagedPythonFields{
    text<&MP::source>("source"),
    flag<&MP::installed>("installed"),
    opt_text<&MP::path>("path"),
    opt_text<&MP::executable>("executable"),
    opt_text<&MP::release_tag>("release_tag"),
    opt_text<&MP::asset_name>("asset_name"),
    opt_text<&MP::target_triple>("target_triple"),
    opt_text<&MP::version_prefix>("version_prefix"),
    opt_text<&MP::installed_at>("installed_at"),
    flag<&MP::installing>("installing"),
    flag<&MP::proxy_configured>("proxy_configured"),
    opt_text<&MP::proxy_url>("proxy_url"),
    opt_text<&MP::proxy_source>("proxy_source"),
    opt_text<&MP::last_error>("last_error"),
    opt_text<&MP::last_error_code>("last_error_code"),
    opt_text<&MP::last_error_hint>("last_error_hint"),
    opt_text<&MP::last_error_details>("last_error_details"),
    opt_text<&MP::last_error_at>("last_error_at"),
};

using MI = LocalMcpServerInfo;
// Every key is optional, so an empty object is a server info with nothing filled in, which is not
// the same as no server info.
constexpr std::array kMcpServerInfoFields{
    opt_text<&MI::name>("name"),
    opt_text<&MI::title>("title"),
    opt_text<&MI::version>("version"),
};

using MT = LocalMcpTool;
// A tool needs only its name. A missing input_schema takes the default rule and a missing
// annotations becomes none, so the two JSON members are treated differently.
constexpr std::array kMcpToolFields{
    text<&MT::name>("name"),
    opt_text<&MT::title>("title"),
    opt_text<&MT::description>("description"),
    value_or_null<&MT::input_schema>("input_schema"),
    opt_value<&MT::annotations>("annotations"),
};

using ME = LocalMcpCatalogError;
// Both texts are required; the absence of an error is expressed one level up, by the optional
// "error" member of the server.
constexpr std::array kMcpErrorFields{
    text<&ME::code>("code"),
    text<&ME::message>("message"),
};

using MS = LocalMcpServerCatalog;
// The source is required here, while a capability record falls back to a default. tool_count is a
// field of its own and is not computed from tools when a record is read. Members for both kinds of
// transport sit side by side, command, args and cwd next to url, and each of them may be missing.
constexpr std::array kMcpServerFields{
    text<&MS::name>("name"),
    opt_text<&MS::label>("label"),
    opt_text<&MS::description>("description"),
    flag<&MS::enabled>("enabled"),
    text<&MS::source>("source"),
    text<&MS::transport>("transport"),
    opt_text<&MS::command>("command"),
    texts_or_empty<&MS::args>("args"),
    opt_text<&MS::cwd>("cwd"),
    opt_text<&MS::url>("url"),
    text<&MS::discovery_state>("discovery_state"),
    flag<&MS::cached>("cached"),
    flag<&MS::discovered>("discovered"),
    opt_text<&MS::discovered_at>("discovered_at"),
    opt_text<&MS::protocol_version>("protocol_version"),
    opt_record<MI, &MS::server_info>("server_info"),
    records_or_empty<MT, &MS::tools>("tools"),
    usize<&MS::tool_count>("tool_count"),
    opt_record<ME, &MS::error>("error"),
};

using MC = LocalMcpCatalog;
// The top of a nested set: servers use the server table, which in turn uses those for server info,
// tools and errors. A catalog without "servers" still reads, but generated_at is required.
constexpr std::array kMcpCatalogFields{
    text<&MC::generated_at>("generated_at"),
    records_or_empty<MS, &MC::servers>("servers"),
};

using ST = LocalAgentStatus;
// Device and managed_python are nested records that may be missing, while device_configured is a
// flag of its own and always required. Both text lists must be present, even when empty. Only
// daemon_port among the plain fields may be missing.
constexpr std::array kStatusFields{
    text<&ST::platform>("platform"),
    text<&ST::state_dir>("state_dir"),
    text<&ST::skills_dir>("skills_dir"),
    text<&ST::mcp_config_path>("mcp_config_path"),
    usize<&ST::skill_count>("skill_count"),
    usize<&ST::mcp_server_count>("mcp_server_count"),
    opt_u16<&ST::daemon_port>("daemon_port"),
    flag<&ST::daemon_running>("daemon_running"),
    flag<&ST::ws_connected>("ws_connected"),
    usize<&ST::approval_count>("approval_count"),
    text<&ST::capability_profile>("capability_profile"),
    texts<&ST::enabled_capability_packs>("enabled_capability_packs"),
    texts<&ST::recommended_skills>("recommended_skills"),
    flag<&ST::device_configured>("device_configured"),
    opt_record<D, &ST::device>("device"),
    opt_record<MP, &ST::managed_python>("managed_python"),
};

}  // namespace

// The spec is a function-local static, built on the first call in a thread-safe way and valid
// until the program ends, so callers may keep the reference. It holds a span, not a copy, which
// works because the field arrays are constexpr objects at namespace scope. #Type turns the type's
// name into the text stored in the spec, so renaming a type changes that text too.
#define LARKSPAN_RECORD_SPEC(Type, Fields)                        \
  template <>                                                     \
  const RecordSpec<Type>& spec_of<Type>() {                       \
    static const RecordSpec<Type> spec{#Type, std::span(Fields)}; \
    return spec;                                                  \
  }

// Each line defines a specialization declared near the top. A declaration without its line here
// still compiles, but fails at link time once the type is used.
LARKSPAN_RECORD_SPEC(LocalManagedProcess, kProcessFields)
LARKSPAN_RECORD_SPEC(LocalProcessOutputSlice, kSliceFields)
LARKSPAN_RECORD_SPEC(LocalFileWatch, kWatchFields)
LARKSPAN_RECORD_SPEC(LocalFileWatchEvent, kWatchEventFields)
LARKSPAN_RECORD_SPEC(LocalSkillRuntimeSummary, kRuntimeSummaryFields)
LARKSPAN_RECORD_SPEC(LocalCapabilitySummary, kCapabilityFields)
LARKSPAN_RECORD_SPEC(LocalApproval, kApprovalFields)
LARKSPAN_RECORD_SPEC(LocalCommandExecutionResult, kExecutionFields)
LARKSPAN_RECORD_SPEC(LocalRunHistoryItem, kHistoryFields)
LARKSPAN_RECORD_SPEC(LocalAgentDevice, kDeviceFields)
LARKSPAN_RECORD_SPEC(LocalManagedPythonStatus, kManagedPythonFields)
LARKSPAN_RECORD_SPEC(LocalMcpServerInfo, kMcpServerInfoFields)
LARKSPAN_RECORD_SPEC(LocalMcpTool, kMcpToolFields)
LARKSPAN_RECORD_SPEC(LocalMcpCatalogError, kMcpErrorFields)
LARKSPAN_RECORD_SPEC(LocalMcpServerCatalog, kMcpServerFields)
LARKSPAN_RECORD_SPEC(LocalMcpCatalog, kMcpCatalogFields)
LARKSPAN_RECORD_SPEC(LocalAgentStatus, kStatusFields)

#undef LARKSPAN_RECORD_SPEC

}  // namespace record

namespace {

// Adds one case to read_record: a JSON null is a success that holds no record. The result thus has
// three outcomes, a record, none, or an error, and a malformed object ends as an error rather than
// as none.
template <class R>
Read<std::optional<R>> read_optional(const Json& value) {
  if (value.is_null()) return std::optional<R>{};
  auto r = record::read_record<R>(value);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<R>(std::move(*r));
}

}  // namespace

// Expects one object of the process table and, unlike the optional readers below, has no special
// case for null. The list form is a separate function, so the caller has to know which shape it
// received.
Read<LocalManagedProcess> read_local_managed_process(const Json& value) {
  return record::read_record<LocalManagedProcess>(value);
}
void write_local_managed_process(const LocalManagedProcess& r, std::string& out) { record::write_record(r, out); }
Read<std::vector<LocalManagedProcess>> read_local_managed_processes(const Json& value) {
  return record::read_record_list<LocalManagedProcess>(value);
}
void write_local_managed_processes(const std::vector<LocalManagedProcess>& list, std::string& out) {
  record::write_record_list(list, out);
}

// Slices are handled one at a time; there is no list form for them.
Read<LocalProcessOutputSlice> read_local_process_output_slice(const Json& value) {
  return record::read_record<LocalProcessOutputSlice>(value);
}
void write_local_process_output_slice(const LocalProcessOutputSlice& r, std::string& out) {
  record::write_record(r, out);
}

// Watches and their events have separate functions because they are separate tables, linked only
// by the watch_id in the event.
Read<LocalFileWatch> read_local_file_watch(const Json& value) { return record::read_record<LocalFileWatch>(value); }
void write_local_file_watch(const LocalFileWatch& r, std::string& out) { record::write_record(r, out); }
Read<std::vector<LocalFileWatch>> read_local_file_watches(const Json& value) {
  return record::read_record_list<LocalFileWatch>(value);
}
void write_local_file_watches(const std::vector<LocalFileWatch>& list, std::string& out) {
  record::write_record_list(list, out);
}

Read<LocalFileWatchEvent> read_local_file_watch_event(const Json& value) {
  return record::read_record<LocalFileWatchEvent>(value);
}
void write_local_file_watch_event(const LocalFileWatchEvent& r, std::string& out) { record::write_record(r, out); }
Read<std::vector<LocalFileWatchEvent>> read_local_file_watch_events(const Json& value) {
  return record::read_record_list<LocalFileWatchEvent>(value);
}
void write_local_file_watch_events(const std::vector<LocalFileWatchEvent>& list, std::string& out) {
  record::write_record_list(list, out);
}

// Reads the same table that serves the "runtime" member of a capability, so both places accept the
// same keys.
Read<LocalSkillRuntimeSummary> read_local_skill_runtime_summary(const Json& value) {
  return record::read_record<LocalSkillRuntimeSummary>(value);
}
void write_local_skill_runtime_summary(const LocalSkillRuntimeSummary& r, std::string& out) {
  record::write_record(r, out);
}

// Capabilities are exchanged only as lists, in the type that list_mcp_json_servers returns.
Read<std::vector<LocalCapabilitySummary>> read_local_capability_summaries(const Json& value) {
  return record::read_record_list<LocalCapabilitySummary>(value);
}
void write_local_capability_summaries(const std::vector<LocalCapabilitySummary>& list, std::string& out) {
  record::write_record_list(list, out);
}

Read<std::vector<LocalApproval>> read_local_approvals(const Json& value) {
  return record::read_record_list<LocalApproval>(value);
}
void write_local_approvals(const std::vector<LocalApproval>& list, std::string& out) {
  record::write_record_list(list, out);
}

Read<LocalCommandExecutionResult> read_local_command_execution_result(const Json& value) {
  return record::read_record<LocalCommandExecutionResult>(value);
}
void write_local_command_execution_result(const LocalCommandExecutionResult& r, std::string& out) {
  record::write_record(r, out);
}

Read<std::vector<LocalRunHistoryItem>> read_local_run_history_items(const Json& value) {
  return record::read_record_list<LocalRunHistoryItem>(value);
}
void write_local_run_history_items(const std::vector<LocalRunHistoryItem>& list, std::string& out) {
  record::write_record_list(list, out);
}

Read<std::optional<LocalAgentDevice>> read_local_agent_device(const Json& value) {
  return read_optional<LocalAgentDevice>(value);
}
// Takes a device, not an optional, so a caller that has none must write the null itself for
// read_local_agent_device to give none back.
void write_local_agent_device(const LocalAgentDevice& r, std::string& out) { record::write_record(r, out); }
Read<std::optional<LocalManagedPythonStatus>> read_local_managed_python_status(const Json& value) {
  return read_optional<LocalManagedPythonStatus>(value);
}
void write_local_managed_python_status(const LocalManagedPythonStatus& r, std::string& out) {
  record::write_record(r, out);
}

Read<LocalMcpCatalog> read_local_mcp_catalog(const Json& value) { return record::read_record<LocalMcpCatalog>(value); }
// The parts of a catalog can also be read on their own, through the same tables as when nested.
// Writing is offered only for the whole catalog, which covers its servers, their tools and errors.
Read<std::vector<LocalMcpServerCatalog>> read_local_mcp_server_catalogs(const Json& value) {
  return record::read_record_list<LocalMcpServerCatalog>(value);
}
Read<std::optional<LocalMcpServerInfo>> read_local_mcp_server_info(const Json& value) {
  return read_optional<LocalMcpServerInfo>(value);
}
Read<std::vector<LocalMcpTool>> read_local_mcp_tools(const Json& value) {
  return record::read_record_list<LocalMcpTool>(value);
}
Read<std::optional<LocalMcpCatalogError>> read_local_mcp_catalog_error(const Json& value) {
  return read_optional<LocalMcpCatalogError>(value);
}
void write_local_mcp_catalog(const LocalMcpCatalog& r, std::string& out) { record::write_record(r, out); }

// A null is not turned into none here, as a status is expected to be there. Its device and
// managed_python members may still be missing, which their optional codecs handle.
Read<LocalAgentStatus> read_local_agent_status(const Json& value) {
  return record::read_record<LocalAgentStatus>(value);
}
void write_local_agent_status(const LocalAgentStatus& r, std::string& out) { record::write_record(r, out); }

}  // namespace larkspan::agent
