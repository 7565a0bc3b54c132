/*
 * Builds the application's Context from constant tables compiled into the program.
 * context_from_tables copies the plain settings and turns rows into windows, plugin settings,
 * manifests and scopes, parsing JSON texts on the way; a text that does not parse throws, and no
 * Context comes back. Grants sit in one pool that the allowed and denied tables refer to by index,
 * so the pool is built before either table is filled.
 */
#include "appshell/context_tables.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace appshell {

namespace tables {

namespace {

std::vector<std::string> strings(Strings items) { return std::vector<std::string>(items.begin(), items.end()); }

// The false argument turns parser exceptions off, so bad text comes back as a discarded value. It
// is checked here because such a value would otherwise travel on into the Context.
nlohmann::json json_of(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) throw std::runtime_error("a JSON constant of the compiled-in context does not parse");
  return value;
}

std::vector<nlohmann::json> json_list(Strings texts) {
  std::vector<nlohmann::json> out;
  out.reserve(texts.size());
  for (std::string_view text : texts) out.push_back(json_of(text));
  return out;
}

WindowConfig window_of(const WindowRow& r) {
  WindowConfig w;
  w.label = r.label;
  w.create = r.create;
  w.url = r.url;
  w.title = r.title;
  w.width = r.width;
  w.height = r.height;
  w.min_width = r.min_width;
  w.min_height = r.min_height;
  w.max_width = r.max_width;
  w.max_height = r.max_height;
  w.x = r.x;
  w.y = r.y;
  w.center = r.center;
  w.use_https_scheme = r.use_https_scheme;
  w.resizable = r.resizable;
  w.maximizable = r.maximizable;
  w.minimizable = r.minimizable;
  w.closable = r.closable;
  w.focus = r.focus;
  w.visible = r.visible;
  w.decorations = r.decorations;
  w.shadow = r.shadow;
  w.focusable = r.focusable;
  w.drag_drop_enabled = r.drag_drop_enabled;
  w.allow_link_preview = r.allow_link_preview;
  w.fullscreen = r.fullscreen;
  w.maximized = r.maximized;
  w.transparent = r.transparent;
  w.always_on_top = r.always_on_top;
  w.always_on_bottom = r.always_on_bottom;
  w.visible_on_all_workspaces = r.visible_on_all_workspaces;
  w.content_protected = r.content_protected;
  w.skip_taskbar = r.skip_taskbar;
  w.incognito = r.incognito;
  w.zoom_hotkeys_enabled = r.zoom_hotkeys_enabled;
  w.browser_extensions_enabled = r.browser_extensions_enabled;
  w.javascript_disabled = r.javascript_disabled;
  return w;
}

// Each key row names a run of grant_indices, and each index in the run picks the pool entry to
// copy. With first 4 and count 2, the key gets the entries that grant_indices[4] and [5] point to.
// The run must lie within grant_indices, since subspan does not check it; an index beyond the pool
// makes at() throw. A key that occurs twice gets both runs, one after the other.
void fill(std::map<std::string, std::vector<GrantEntry>>& table, std::span<const GrantKeyRow> keys,
          const ContextTables& t, const std::vector<GrantEntry>& pool) {
  for (const GrantKeyRow& key : keys) {
    auto& entries = table[std::string(key.key)];
    entries.reserve(key.count);
    for (uint32_t index : t.grant_indices.subspan(key.first, key.count)) entries.push_back(pool.at(index));
  }
}

}  // namespace

Context context_from_tables(const ContextTables& t, AssetTable assets) {
  Context c;
  AppConfig& config = c.config;
  config.product_name = t.product_name;
  config.version = t.version;
  config.identifier = t.identifier;
  config.description = t.description;
  for (const WindowRow& row : t.windows) config.windows.push_back(window_of(row));
  if (t.csp) config.csp = std::string(*t.csp);
  config.asset_protocol_scope = strings(t.asset_protocol_scope);
  config.with_global_bridge = t.with_global_bridge;
  config.dev_url = t.dev_url;
  config.frontend_dist = t.frontend_dist;
  config.bundle_icons = strings(t.bundle_icons);
  config.macos_minimum_system_version = t.macos_minimum_system_version;
  config.ios_minimum_system_version = t.ios_minimum_system_version;
  for (const PluginSettingRow& row : t.plugins) config.plugins.emplace(row.plugin, json_of(row.json));

  c.package = PackageInfo{std::string(t.package_name),
                          SemVer{t.version_major, t.version_minor, t.version_patch, std::string(t.version_pre),
                                 std::string(t.version_build)},
                          std::string(t.authors), std::string(t.package_description)};
  c.default_window_icon =
      Icon{t.icon_width, t.icon_height, std::vector<uint8_t>(t.icon_rgba.begin(), t.icon_rgba.end())};

  for (const ManifestRow& row : t.manifests) {
    // Rows of one plugin must stand together, since only the last manifest is compared: rows for
    // a, a, b give two manifests, while a, b, a would give three.
    if (c.manifests.empty() || c.manifests.back().plugin != row.plugin)
      c.manifests.push_back(PluginManifest{std::string(row.plugin), {}, {}});
    PluginManifest& m = c.manifests.back();
    // A row that is no set and has an empty identifier adds nothing here, so a plugin without
    // permissions still gets its manifest.
    if (row.set)
      m.sets.push_back(PermissionSet{std::string(row.identifier), std::string(row.description), strings(row.first)});
    else if (!row.identifier.empty())
      m.permissions.push_back(PermissionDefinition{std::string(row.identifier), std::string(row.description),
                                                   strings(row.first), strings(row.second)});
  }

  // Kept in the order of grant_pool, because the indices that fill reads are positions in it.
  std::vector<GrantEntry> pool;
  pool.reserve(t.grant_pool.size());
  for (const GrantRow& row : t.grant_pool)
    pool.push_back(GrantEntry{row.scope, strings(row.windows), strings(row.webviews),
                              ExecutionContext{row.remote, std::string(row.url_pattern)}});
  fill(c.permissions.allowed, t.allowed, t, pool);
  fill(c.permissions.denied, t.denied, t, pool);
  // Assigned, not appended: a later row with the same key replaces the earlier record, unlike the
  // grants in fill.
  for (const ScopeRow& row : t.command_scopes)
    c.permissions.command_scopes[row.command_scope] = ScopeRecord{json_list(row.allow), json_list(row.deny)};
  for (const ScopeRow& row : t.plugin_scopes)
    c.permissions.plugin_scopes[std::string(row.plugin)] = ScopeRecord{json_list(row.allow), json_list(row.deny)};

  c.assets = std::move(assets);
  return c;
}

}  // namespace tables

}  // namespace appshell
