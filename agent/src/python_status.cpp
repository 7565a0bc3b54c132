/*
 * Derives the state of the managed Python runtime from its JSON record and from what exists on
 * disk, without asking the daemon. The record is read leniently: a member that is missing or of
 * the wrong type becomes none or a default. The existence of the recorded executable decides
 * whether the runtime counts as installed, and that in turn decides whether the install time or
 * the last errors are reported.
 */
#include "agent/python_status.hpp"

#include <system_error>

#include "agent/home.hpp"
#include "agent/skills.hpp"
#include "base/json_decode.hpp"

namespace larkspan::agent {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool path_exists(const fs::path& path) {
  // With the error_code overload a failed lookup counts as absent instead of throwing.
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

LocalManagedPythonStatus derive_local_managed_python_status(const fs::path& home) {
  const fs::path dir = managed_python_dir(home);
  // Anything but an object counts as no install record.
  Json runtime = json::parse_json(read_text_file(dir / std::string(kRuntimeFileName))).value_or(Json());
  if (!runtime.is_object()) runtime = Json::object();

  LocalManagedPythonStatus s;
  // A recorded executable that is gone from disk is dropped, so a stale record reads as not
  // installed.
  if (auto executable = text_member(runtime, "executable"); executable && path_exists(*executable)) {
    s.executable = std::move(executable);
  }
  s.installed = s.executable.has_value();
  s.source = text_member(runtime, "source").value_or(std::string(kDefaultManagedPythonSource));
  // Depends on the directory alone, so a path can be reported while installed is false.
  if (const fs::path current = dir / "current"; path_exists(current)) s.path = path_text(current);
  s.release_tag = text_member(runtime, "release_tag");
  s.asset_name = text_member(runtime, "asset_name");
  s.target_triple = text_member(runtime, "target_triple");
  s.version_prefix = text_member(runtime, "version_prefix");
  if (s.installed) s.installed_at = text_member(runtime, "installed_at");
  // Files cannot show an install in progress, so this view reports none.
  s.installing = false;
  const auto proxy = runtime.find("proxy_configured");
  s.proxy_configured = proxy != runtime.end() && proxy->is_boolean() && proxy->get<bool>();
  s.proxy_url = text_member(runtime, "proxy_url");
  s.proxy_source = text_member(runtime, "proxy_source");
  // Errors of an earlier attempt no longer matter once a runtime is installed.
  if (!s.installed) {
    s.last_error = text_member(runtime, "last_error");
    s.last_error_code = text_member(runtime, "last_error_code");
    s.last_error_hint = text_member(runtime, "last_error_hint");
    s.last_error_details = text_member(runtime, "last_error_details");
    s.last_error_at = text_member(runtime, "last_error_at");
  }
  return s;
}

LocalManagedPythonStatus derive_local_managed_python_status() {
  return derive_local_managed_python_status(agent_home_dir());
}

}  // namespace larkspan::agent
