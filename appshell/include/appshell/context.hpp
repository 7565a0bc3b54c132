// The compiled-in context: configuration, package information, default window icon, permission
// data and the embedded asset table. Generated at build time from config/ and web/out; read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "appshell/platform.hpp"

namespace appshell {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;
  std::string build;

  bool operator==(const SemVer&) const = default;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // the page, e.g. "index.html"
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool use_https_scheme = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, visible = true, decorations = true, shadow = true;
  bool focusable = true;
  bool drag_drop_enabled = true, allow_link_preview = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, incognito = false;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool javascript_disabled = false;

  bool operator==(const WindowConfig&) const = default;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;                 // none
  std::vector<std::string> asset_protocol_scope;  // "$APPDATA/**", "$RESOURCE/**"
  bool with_global_bridge = true;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::map<std::string, nlohmann::json> plugins;  // plugin name -> settings

  bool operator==(const AppConfig&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;

  bool operator==(const PackageInfo&) const = default;
};

// Where a grant entry admits calls from: the embedded interface, or remote pages matching a URL pattern.
struct ExecutionContext {
  bool remote = false;
  std::string url_pattern;  // for remote entries, e.g. "http://localhost:5065/**"

  bool operator==(const ExecutionContext&) const = default;
};

struct GrantEntry {
  std::optional<uint64_t> scope;
  std::vector<std::string> windows;   // glob patterns
  std::vector<std::string> webviews;  // glob patterns
  ExecutionContext context;

  bool operator==(const GrantEntry&) const = default;
};

struct ScopeRecord {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  bool operator==(const ScopeRecord&) const = default;
};

struct PermissionTable {
  std::map<std::string, std::vector<GrantEntry>> allowed;  // "plugin:<plugin>|<command>" -> entries
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord> plugin_scopes;

  bool operator==(const PermissionTable&) const = default;
};

struct PermissionDefinition {
  std::string identifier;  // "allow-sync-snapshot"
  std::string description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;

  bool operator==(const PermissionDefinition&) const = default;
};

struct PermissionSet {
  std::string identifier;  // "default"
  std::string description;
  std::vector<std::string> permissions;

  bool operator==(const PermissionSet&) const = default;
};

struct PluginManifest {
  std::string plugin;
  std::vector<PermissionDefinition> permissions;
  std::vector<PermissionSet> sets;

  bool operator==(const PluginManifest&) const = default;
};

// One file of the exported interface. Identical contents share one blob.
struct AssetEntry {
  std::string_view path;  // "/index.html"
  uint32_t blob;          // index into AssetTable::blobs
};

struct AssetBlob {
  std::span<const uint8_t> compressed;  // brotli
  size_t size;                          // decompressed size
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by path, byte order
  std::span<const AssetBlob> blobs;
  std::vector<std::string> script_hashes;  // "'sha256-...'" for every script file
};

struct Context {
  AppConfig config;
  PackageInfo package;
  Icon default_window_icon;  // 32 x 32 RGBA
  std::vector<PluginManifest> manifests;
  PermissionTable permissions;
  AssetTable assets;
  std::vector<std::string> global_scripts;  // the bridge globals the shell injects into its pages
};

// Both emitted by the build's generators.
AssetTable embedded_assets();
Context generated_context(AssetTable assets);

}  // namespace appshell
