// The compiled-in context as the build's generator writes it: constant tables and one call that hands them
// to context_from_tables, which turns them into the Context records in a short loop (no large stack).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "appshell/context.hpp"

namespace appshell::tables {

using Strings = std::span<const std::string_view>;

// The fields of WindowConfig, in its order.
struct WindowRow {
  std::string_view label;
  bool create;
  std::string_view url;
  std::string_view title;
  double width, height;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center, use_https_scheme;
  bool resizable, maximizable, minimizable, closable;
  bool focus, visible, decorations, shadow, focusable;
  bool drag_drop_enabled, allow_link_preview;
  bool fullscreen, maximized, transparent;
  bool always_on_top, always_on_bottom, visible_on_all_workspaces;
  bool content_protected, skip_taskbar, incognito;
  bool zoom_hotkeys_enabled, browser_extensions_enabled;
  bool javascript_disabled;
};

// A JSON value kept as its text, parsed when the context is built.
struct PluginSettingRow {
  std::string_view plugin;
  std::string_view json;
};

// One permission definition of a plugin (`set` false), or one of its permission sets (`set` true: `first`
// lists its permissions). A plugin with neither has one row with an empty identifier.
struct ManifestRow {
  std::string_view plugin;
  bool set;
  std::string_view identifier;
  std::string_view description;
  Strings first;   // allowed commands, or the set's permissions
  Strings second;  // denied commands
};

struct GrantRow {
  std::optional<uint64_t> scope;
  Strings windows;
  Strings webviews;
  bool remote;
  std::string_view url_pattern;
};

// The entries of one command key: `count` indices into the grant pool, from `first` on.
struct GrantKeyRow {
  std::string_view key;
  uint32_t first;
  uint32_t count;
};

struct ScopeRow {
  uint64_t command_scope;   // for command scopes
  std::string_view plugin;  // for plugin scopes
  Strings allow;            // JSON texts
  Strings deny;
};

struct ContextTables {
  std::string_view product_name, version, identifier, description;
  std::span<const WindowRow> windows;
  std::optional<std::string_view> csp;
  Strings asset_protocol_scope;
  bool with_global_bridge;
  std::string_view dev_url, frontend_dist;
  Strings bundle_icons;
  std::string_view macos_minimum_system_version, ios_minimum_system_version;
  std::span<const PluginSettingRow> plugins;

  std::string_view package_name;
  uint64_t version_major, version_minor, version_patch;
  std::string_view version_pre, version_build;
  std::string_view authors, package_description;

  uint32_t icon_width, icon_height;
  std::span<const uint8_t> icon_rgba;

  std::span<const ManifestRow> manifests;
  std::span<const GrantRow> grant_pool;
  std::span<const uint32_t> grant_indices;
  std::span<const GrantKeyRow> allowed, denied;
  std::span<const ScopeRow> command_scopes, plugin_scopes;
};

// The records the tables describe, with `assets` as their asset table. Throws std::runtime_error on a JSON
// text that does not parse, which cannot happen with what the generator writes (it wrote parsed JSON).
Context context_from_tables(const ContextTables& tables, AssetTable assets);

}  // namespace appshell::tables
