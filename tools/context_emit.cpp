// Writes the compiled-in context as constant tables (appshell/context_tables.hpp); no code.
#include <cstdio>
#include <map>
#include <sstream>

#include "context_config.hpp"

namespace larkspan::tools {

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '?': out += "\\?"; break;  // no trigraphs
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          // Octal escapes stop after three digits, so a following digit cannot join them.
          char buffer[5];
          std::snprintf(buffer, sizeof buffer, "\\%03o", c);
          out += buffer;
        }
    }
  }
  return out + "\"";
}

namespace {

// Every text as a string_view literal, so that no byte (a NUL included) is lost.
std::string lit(std::string_view text) { return cpp_string_literal(text) + "sv"; }

std::string number(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  std::string text = out.str();
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string optional_number(const std::optional<double>& value) { return value ? number(*value) : "std::nullopt"; }

// Named constant arrays ahead of the tables that point into them. An empty list is an empty span: C++ has
// no empty arrays.
class Arrays {
 public:
  // `per_line` rows share a line (numbers); by default each row has its own.
  std::string add(std::string_view type, const std::vector<std::string>& rows, size_t per_line = 1) {
    if (rows.empty()) return "{}";
    std::string name = "kArray" + std::to_string(m_count++);
    m_out << "constexpr " << type << " " << name << "[] = {";
    for (size_t i = 0; i < rows.size(); ++i) m_out << (i % per_line == 0 ? "\n    " : " ") << rows[i] << ",";
    m_out << "\n};\n";
    return name;
  }
  std::string strings(const std::vector<std::string>& values) {
    std::vector<std::string> rows;
    for (const auto& v : values) rows.push_back(lit(v));
    return add("std::string_view", rows);
  }
  std::string json_texts(const std::vector<nlohmann::json>& values) {
    std::vector<std::string> rows;
    for (const auto& v : values) rows.push_back(lit(v.dump()));
    return add("std::string_view", rows);
  }
  std::string text() const { return m_out.str(); }

 private:
  std::ostringstream m_out;
  size_t m_count = 0;
};

std::string window_row(const appshell::WindowConfig& w) {
  std::ostringstream out;
  out << "{.label = " << lit(w.label) << ", .create = " << boolean(w.create) << ", .url = " << lit(w.url)
      << ", .title = " << lit(w.title) << ",\n     .width = " << number(w.width) << ", .height = " << number(w.height)
      << ", .min_width = " << optional_number(w.min_width) << ", .min_height = " << optional_number(w.min_height)
      << ",\n     .max_width = " << optional_number(w.max_width) << ", .max_height = " << optional_number(w.max_height)
      << ", .x = " << optional_number(w.x) << ", .y = " << optional_number(w.y);
  const std::pair<const char*, bool> flags[] = {
      {"center", w.center},
      {"use_https_scheme", w.use_https_scheme},
      {"resizable", w.resizable},
      {"maximizable", w.maximizable},
      {"minimizable", w.minimizable},
      {"closable", w.closable},
      {"focus", w.focus},
      {"visible", w.visible},
      {"decorations", w.decorations},
      {"shadow", w.shadow},
      {"focusable", w.focusable},
      {"drag_drop_enabled", w.drag_drop_enabled},
      {"allow_link_preview", w.allow_link_preview},
      {"fullscreen", w.fullscreen},
      {"maximized", w.maximized},
      {"transparent", w.transparent},
      {"always_on_top", w.always_on_top},
      {"always_on_bottom", w.always_on_bottom},
      {"visible_on_all_workspaces", w.visible_on_all_workspaces},
      {"content_protected", w.content_protected},
      {"skip_taskbar", w.skip_taskbar},
      {"incognito", w.incognito},
      {"zoom_hotkeys_enabled", w.zoom_hotkeys_enabled},
      {"browser_extensions_enabled", w.browser_extensions_enabled},
      {"javascript_disabled", w.javascript_disabled},
  };
  for (const auto& [name, value] : flags) out << ",\n     ." << name << " = " << boolean(value);
  out << "}";
  return out.str();
}

bool same_entry(const appshell::GrantEntry& a, const appshell::GrantEntry& b) {
  return a.scope == b.scope && a.windows == b.windows && a.webviews == b.webviews &&
         a.context.remote == b.context.remote && a.context.url_pattern == b.context.url_pattern;
}

// Grant entries repeat a handful of shapes many times: each distinct entry is written once, and every
// command key is a run of indices into that pool.
struct GrantTables {
  std::vector<const appshell::GrantEntry*> pool;
  std::vector<uint32_t> indices;

  uint32_t index_of(const appshell::GrantEntry& e) {
    for (size_t i = 0; i < pool.size(); ++i)
      if (same_entry(*pool[i], e)) return static_cast<uint32_t>(i);
    pool.push_back(&e);
    return static_cast<uint32_t>(pool.size() - 1);
  }

  std::vector<std::string> key_rows(const std::map<std::string, std::vector<appshell::GrantEntry>>& table) {
    std::vector<std::string> rows;
    for (const auto& [key, entries] : table) {
      rows.push_back("{" + lit(key) + ", " + std::to_string(indices.size()) + ", " + std::to_string(entries.size()) +
                     "}");
      for (const auto& e : entries) indices.push_back(index_of(e));
    }
    return rows;
  }
};

}  // namespace

std::string emit_context_source(const ContextData& data) {
  const appshell::AppConfig& c = data.config;
  const appshell::PackageInfo& p = data.package;
  const appshell::Icon& icon = data.default_window_icon;
  Arrays arrays;

  std::vector<std::string> window_rows;
  for (const auto& w : c.windows) window_rows.push_back(window_row(w));
  const std::string windows = arrays.add("WindowRow", window_rows);
  const std::string asset_scope = arrays.strings(c.asset_protocol_scope);
  const std::string bundle_icons = arrays.strings(c.bundle_icons);
  std::vector<std::string> plugin_rows;
  for (const auto& [name, value] : c.plugins) plugin_rows.push_back("{" + lit(name) + ", " + lit(value.dump()) + "}");
  const std::string plugins = arrays.add("PluginSettingRow", plugin_rows);

  std::vector<std::string> icon_bytes;
  for (uint8_t b : icon.rgba) icon_bytes.push_back(std::to_string(b));
  const std::string icon_rgba = arrays.add("uint8_t", icon_bytes, 24);

  std::vector<std::string> manifest_rows;
  for (const auto& m : data.manifests) {
    if (m.permissions.empty() && m.sets.empty())
      manifest_rows.push_back("{" + lit(m.plugin) + ", false, \"\"sv, \"\"sv, {}, {}}");
    for (const auto& d : m.permissions)
      manifest_rows.push_back("{" + lit(m.plugin) + ", false, " + lit(d.identifier) + ", " + lit(d.description) + ", " +
                              arrays.strings(d.allow_commands) + ", " + arrays.strings(d.deny_commands) + "}");
    for (const auto& set : m.sets)
      manifest_rows.push_back("{" + lit(m.plugin) + ", true, " + lit(set.identifier) + ", " + lit(set.description) +
                              ", " + arrays.strings(set.permissions) + ", {}}");
  }
  const std::string manifests = arrays.add("ManifestRow", manifest_rows);

  GrantTables grants;
  const std::string allowed = arrays.add("GrantKeyRow", grants.key_rows(data.permissions.allowed));
  const std::string denied = arrays.add("GrantKeyRow", grants.key_rows(data.permissions.denied));
  std::vector<std::string> pool_rows;
  for (const auto* e : grants.pool)
    pool_rows.push_back("{" + (e->scope ? "uint64_t{" + std::to_string(*e->scope) + "}" : std::string("std::nullopt")) +
                        ", " + arrays.strings(e->windows) + ", " + arrays.strings(e->webviews) + ", " +
                        boolean(e->context.remote) + ", " + lit(e->context.url_pattern) + "}");
  const std::string pool = arrays.add("GrantRow", pool_rows);
  std::vector<std::string> index_rows;
  for (uint32_t i : grants.indices) index_rows.push_back(std::to_string(i));
  const std::string indices = arrays.add("uint32_t", index_rows, 24);

  std::vector<std::string> command_scope_rows, plugin_scope_rows;
  for (const auto& [id, scope] : data.permissions.command_scopes)
    command_scope_rows.push_back("{" + std::to_string(id) + "u, \"\"sv, " + arrays.json_texts(scope.allow) + ", " +
                                 arrays.json_texts(scope.deny) + "}");
  for (const auto& [plugin, scope] : data.permissions.plugin_scopes)
    plugin_scope_rows.push_back("{0, " + lit(plugin) + ", " + arrays.json_texts(scope.allow) + ", " +
                                arrays.json_texts(scope.deny) + "}");
  const std::string command_scopes = arrays.add("ScopeRow", command_scope_rows);
  const std::string plugin_scopes = arrays.add("ScopeRow", plugin_scope_rows);

  std::ostringstream out;
  out << "// Generated at build time from config/. Do not edit.\n"
         "#include <utility>\n\n#include \"appshell/context_tables.hpp\"\n\n"
         "namespace appshell::tables {\n\n"
         "using namespace std::string_view_literals;\n\n"
         "namespace {\n\n"
      << arrays.text()
      << "\n"
         "constinit const ContextTables kTables = {\n"
      << "    .product_name = " << lit(c.product_name) << ",\n"
      << "    .version = " << lit(c.version) << ",\n"
      << "    .identifier = " << lit(c.identifier) << ",\n"
      << "    .description = " << lit(c.description) << ",\n"
      << "    .windows = " << windows << ",\n"
      << "    .csp = " << (c.csp ? lit(*c.csp) : std::string("std::nullopt")) << ",\n"
      << "    .asset_protocol_scope = " << asset_scope << ",\n"
      << "    .with_global_bridge = " << boolean(c.with_global_bridge) << ",\n"
      << "    .dev_url = " << lit(c.dev_url) << ",\n"
      << "    .frontend_dist = " << lit(c.frontend_dist) << ",\n"
      << "    .bundle_icons = " << bundle_icons << ",\n"
      << "    .macos_minimum_system_version = " << lit(c.macos_minimum_system_version) << ",\n"
      << "    .ios_minimum_system_version = " << lit(c.ios_minimum_system_version) << ",\n"
      << "    .plugins = " << plugins << ",\n"
      << "    .package_name = " << lit(p.name) << ",\n"
      << "    .version_major = " << p.version.major << "u,\n"
      << "    .version_minor = " << p.version.minor << "u,\n"
      << "    .version_patch = " << p.version.patch << "u,\n"
      << "    .version_pre = " << lit(p.version.pre) << ",\n"
      << "    .version_build = " << lit(p.version.build) << ",\n"
      << "    .authors = " << lit(p.authors) << ",\n"
      << "    .package_description = " << lit(p.description) << ",\n"
      << "    .icon_width = " << icon.width << "u,\n"
      << "    .icon_height = " << icon.height << "u,\n"
      << "    .icon_rgba = " << icon_rgba << ",\n"
      << "    .manifests = " << manifests << ",\n"
      << "    .grant_pool = " << pool << ",\n"
      << "    .grant_indices = " << indices << ",\n"
      << "    .allowed = " << allowed << ",\n"
      << "    .denied = " << denied << ",\n"
      << "    .command_scopes = " << command_scopes << ",\n"
      << "    .plugin_scopes = " << plugin_scopes << ",\n"
      << "};\n\n"
         "}  // namespace\n\n"
         "}  // namespace appshell::tables\n\n"
         "appshell::Context appshell::generated_context(AssetTable assets) {\n"
         "  return tables::context_from_tables(tables::kTables, std::move(assets));\n"
         "}\n";
  return out.str();
}

}  // namespace larkspan::tools
