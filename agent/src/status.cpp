/*
 * Builds the agent status from two sources: the files in the agent home, and the daemon's reply to
 * "get_status" when a health probe succeeds. The local status is computed first in either case,
 * since it is both the fallback answer and the source for device members that the reply leaves
 * missing or blank. A reply whose device object lacks a fingerprint member leads to a stop, a
 * restart and a second request before decoding. The config readers check the kind of each value
 * and fall back to defaults, so a malformed config still gives a status.
 */
#include "agent/status.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "agent/home.hpp"
#include "agent/lifecycle.hpp"
#include "agent/mcp.hpp"
#include "agent/python_status.hpp"
#include "agent/rpc_client.hpp"
#include "agent/skills.hpp"
#include "base/json_decode.hpp"

namespace larkspan::agent {

namespace fs = std::filesystem;

namespace {

// Holds views, not copies, so the text must outlive the table; the string literals below do.
struct Pack {
  std::string_view name;
  std::vector<std::string_view> skills;
};

// Built on the first call and shared afterwards. The order of skills within a pack is the order in
// which they are recommended, while the order of the packs has no effect because lookup goes by
// name.
const std::array<Pack, 4>& packs_table() {
  static const std::array<Pack, 4> table{{
      {"office_bridge", {"Word / DOCX", "Excel / XLSX", "Nano Pdf"}},
      {"learning_capture", {"Obsidian", "Summarize", "Openai Whisper"}},
      {"research_assistant", {"Summarize", "Multi Search Engine", "Openai Whisper"}},
      {"advanced_automation", {"Agent Browser", "API Gateway", "mcporter", "Skill Vetter", "Find Skills"}},
  }};
  return table;
}

// The result points into `object` and is valid only while that object lives unchanged. A JSON null
// value still gives a non-null pointer, so callers must check the kind as well.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing key and a value of another kind both give "", so a number such as 1 is not converted
// to text.
std::string text_or_empty(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Does not trim: " " counts as set here, while fill_blank_string_field treats it as blank.
bool non_empty_string(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() && !v->get_ref<const std::string&>().empty();
}

// Text that does not parse, or whose top level is something like `[]`, becomes an empty object, so
// later lookups find their keys missing.
Json read_config(const fs::path& home) {
  auto config = json::parse_json(read_text_file(home / std::string(kConfigFileName)));
  if (!config || !config->is_object()) return Json::object();
  return std::move(*config);
}

std::expected<Json, Error> ask_status() {
  return call_agentd_rpc("get_status", Json::object(), kAgentdReadTimeoutSecs);
}

// A daemon from before the device fingerprint keeps a device without its members; a restart
// brings the current daemon up.
bool lacks_fingerprint(const Json& result) {
  const Json* device = member(result, "device");
  // A missing or null device is no sign of an old daemon and must not cause a restart.
  if (device == nullptr || !device->is_object()) return false;
  // Only presence counts: a fingerprint of null or "" passes here and is filled in later from the
  // local device.
  return !device->contains("fingerprint") || !device->contains("fingerprintVersion");
}

}  // namespace

// The profile sets the default packs, and a usable "enabledPacks" list then replaces them without
// changing the profile.
CapabilityChoice resolve_capabilities(const Json& config) {
  const Json* capabilities = member(config, "capabilities");
  if (capabilities && !capabilities->is_object()) capabilities = nullptr;

  std::string profile_text = "white_collar";
  if (capabilities) {
    if (const Json* p = member(*capabilities, "profile"); p && p->is_string()) profile_text = p->get<std::string>();
  }
  // The view refers to profile_text, which must stay unchanged until the comparisons are done.
  // They are case-sensitive, so " student" matches but "Student" ends up as white_collar.
  const std::string_view trimmed = trim_unicode(profile_text);
  CapabilityChoice choice;
  if (trimmed == "custom") {
    choice.profile = "custom";
    choice.packs = {"office_bridge", "research_assistant"};
  } else if (trimmed == "student") {
    choice.profile = "student";
    choice.packs = {"learning_capture", "research_assistant"};
  } else {
    choice.profile = "white_collar";
    choice.packs = {"office_bridge", "research_assistant"};
  }

  if (capabilities) {
    const Json* enabled = member(*capabilities, "enabledPacks");
    if (enabled && enabled->is_array()) {
      std::vector<std::string> packs;
      for (const auto& element : *enabled) {
        if (!element.is_string()) continue;
        std::string pack(trim_unicode(element.get_ref<const std::string&>()));
        // The linear search keeps first-seen order: [" a", "b", "a"] gives ["a", "b"]. Names are
        // not checked against packs_table().
        if (pack.empty() || std::find(packs.begin(), packs.end(), pack) != packs.end()) continue;
        packs.push_back(std::move(pack));
      }
      // A list with nothing usable, such as [] or ["", 3], keeps the defaults of the profile.
      if (!packs.empty()) choice.packs = std::move(packs);
    }
  }
  return choice;
}

// Joins the skills of the packs in the order given and drops repeats. learning_capture followed by
// research_assistant gives 3 + 1 skills, as two are shared. An unknown pack adds nothing.
std::vector<std::string> recommended_skills(const std::vector<std::string>& packs) {
  std::vector<std::string> skills;
  for (const auto& pack : packs) {
    for (const Pack& known : packs_table()) {
      if (known.name != pack) continue;
      for (std::string_view skill : known.skills) {
        if (std::find(skills.begin(), skills.end(), skill) == skills.end()) skills.emplace_back(skill);
      }
    }
  }
  return skills;
}

LocalAgentDevice local_device_summary(const Json& config) {
  const Json* found = member(config, "device");
  const Json device = found && found->is_object() ? *found : Json::object();
  LocalAgentDevice d;
  // The token takes part in this check but is not copied into the summary.
  d.configured = non_empty_string(device, "serverUrl") && non_empty_string(device, "deviceId") &&
                 non_empty_string(device, "deviceToken");
  d.server_url = text_or_empty(device, "serverUrl");
  d.device_id = text_or_empty(device, "deviceId");
  d.fingerprint = text_or_empty(device, "fingerprint");
  d.fingerprint_version = text_or_empty(device, "fingerprintVersion");
  d.name = text_or_empty(device, "name");
  const Json* auto_connect = member(device, "autoConnect");
  // Connecting is the default: a missing value or one of another kind, such as "no", gives true.
  d.auto_connect = auto_connect && auto_connect->is_boolean() ? auto_connect->get<bool>() : true;
  return d;
}

// An existing false is kept, as is a value of another kind, which is left for the decoder to
// judge.
void fill_missing_bool_field(Json& object, std::string_view key, bool value) {
  if (!object.is_object()) return;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) object[std::string(key)] = value;
}

// Text of white space only, such as " \t", is replaced; a number is kept, so that decoding can
// still reject it.
void fill_blank_string_field(Json& object, std::string_view key, std::string_view value) {
  if (!object.is_object()) return;
  const auto it = object.find(key);
  const bool blank = it == object.end() || it->is_null() ||
                     (it->is_string() && trim_unicode(it->get_ref<const std::string&>()).empty());
  if (blank) object[std::string(key)] = std::string(value);
}

LocalAgentStatus build_local_status(const fs::path& home) {
  const Json config = read_config(home);
  LocalAgentDevice device = local_device_summary(config);
  CapabilityChoice capabilities = resolve_capabilities(config);

  LocalAgentStatus s;
  s.platform = std::string(kLocalPlatform);
  s.state_dir = path_text(home);
  s.skills_dir = path_text(home / std::string(kSkillsDirName));
  s.mcp_config_path = path_text(home / std::string(kMcpFileName));
  s.skill_count = list_local_skill_summaries(home).size();
  s.mcp_server_count = list_mcp_json_servers(home).size();
  s.daemon_port = load_runtime_meta(home).port;
  s.daemon_running = false;
  s.ws_connected = false;
  s.approval_count = 0;
  s.capability_profile = std::move(capabilities.profile);
  // Must run before the packs are moved into the status on the next line. In the same way,
  // device.configured is read before the device is moved.
  s.recommended_skills = recommended_skills(capabilities.packs);
  s.enabled_capability_packs = std::move(capabilities.packs);
  s.device_configured = device.configured;
  s.device = std::move(device);
  s.managed_python = derive_local_managed_python_status(home);
  return s;
}

std::expected<LocalAgentStatus, Error> build_local_agent_status() {
  const fs::path home = agent_home_dir();
  LocalAgentStatus local = build_local_status(home);

  // No healthy daemon means an answer from the files; a status request does not start one here.
  if (!probe_agentd_health(load_runtime_meta(home))) return local;

  auto first = ask_status();
  // Once the probe has succeeded, a failed request is reported as an error and not hidden behind
  // the local status.
  if (!first) return std::unexpected(std::move(first.error()));
  Json result = std::move(*first);

  if (lacks_fingerprint(result)) {
    // If the stop fails, the first reply is kept and completed below like one from a current
    // daemon.
    if (stop_agentd(load_runtime_meta(home).port)) {
      // The old daemon is gone; if no new one comes up, its answer would claim a daemon that no
      // longer runs, so the files speak instead.
      if (!ensure_agentd_running()) return local;
      if (auto second = ask_status()) result = std::move(*second);
    }
  }

  // The contains check comes first because operator[] on a mutable object would insert a null
  // "device". A device that is absent or null stays so.
  if (Json* device = result.is_object() && result.contains("device") ? &result["device"] : nullptr;
      device && device->is_object()) {
    // build_local_status sets the device on its single path, so the dereference has a value.
    const LocalAgentDevice& d = *local.device;
    fill_missing_bool_field(*device, "configured", d.configured);
    fill_blank_string_field(*device, "serverUrl", d.server_url);
    fill_blank_string_field(*device, "deviceId", d.device_id);
    fill_blank_string_field(*device, "fingerprint", d.fingerprint);
    fill_blank_string_field(*device, "fingerprintVersion", d.fingerprint_version);
    fill_blank_string_field(*device, "name", d.name);
    fill_missing_bool_field(*device, "autoConnect", d.auto_connect);
  }

  auto status = read_local_agent_status(result);
  if (!status) {
    return std::unexpected(make_error(std::string(decode_code::kStatus), std::move(status.error())));
  }
  return std::move(*status);
}

}  // namespace larkspan::agent
