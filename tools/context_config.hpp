// Turns the data in config/ into the records of the compiled-in context, and those records into the
// C++ source of its constant tables. Used by the context generator at build time only.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "appshell/context.hpp"

namespace larkspan::tools {

// Build settings substituted for "${NAME}" in the configuration's strings (hosts, addresses, folders).
using Settings = std::map<std::string, std::string>;

struct ContextData {
  appshell::AppConfig config;
  appshell::PackageInfo package;
  appshell::Icon default_window_icon;
  std::vector<appshell::PluginManifest> manifests;
  appshell::PermissionTable permissions;
};

std::expected<appshell::SemVer, std::string> parse_semver(std::string_view text);

// Replaces every "${NAME}" in every string of `value`; an unknown or empty setting is an error.
std::expected<nlohmann::json, std::string> substitute_settings(const nlohmann::json& value, const Settings& settings);

std::expected<ContextData, std::string> load_app_config(const nlohmann::json& app, const Settings& settings);

std::expected<std::vector<appshell::PluginManifest>, std::string> load_manifests(const nlohmann::json& manifests);

// Resolves the grants against the manifests: every command of a grant gets one entry per origin, in the
// origins' order; a command granted twice carries the entries twice.
std::expected<appshell::PermissionTable, std::string> resolve_permissions(
    const nlohmann::json& grants, const std::vector<appshell::PluginManifest>& manifests, const Settings& settings);

// Reads a PNG (or any image gdk-pixbuf reads) of exactly `side` x `side` pixels as RGBA.
std::expected<appshell::Icon, std::string> load_icon_rgba(const std::filesystem::path& file, uint32_t side);

// Reads config/app.json, config/manifests.json and config/permissions.json.
std::expected<ContextData, std::string> load_context_data(const std::filesystem::path& config_dir,
                                                          const Settings& settings);

// The C++ source of the context's constant tables and of `appshell::generated_context`, which hands them on.
std::string emit_context_source(const ContextData& data);

// A C++ string literal holding `text` byte for byte.
std::string cpp_string_literal(std::string_view text);

}  // namespace larkspan::tools
