// Writes the compiled-in context as one construction routine of constants.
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

std::string lit(std::string_view text) { return cpp_string_literal(text); }

std::string number(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  std::string text = out.str();
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string json_value(const nlohmann::json& value) { return "constant_json(" + lit(value.dump()) + ")"; }

std::string string_list(const std::vector<std::string>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + lit(values[i]);
  return out + "}";
}

void emit_window(std::ostringstream& out, const appshell::WindowConfig& w) {
  out << "  {\n    WindowConfig w;\n";
  out << "    w.label = " << lit(w.label) << ";\n";
  out << "    w.create = " << boolean(w.create) << ";\n";
  out << "    w.url = " << lit(w.url) << ";\n";
  out << "    w.title = " << lit(w.title) << ";\n";
  out << "    w.width = " << number(w.width) << ";\n";
  out << "    w.height = " << number(w.height) << ";\n";
  auto optional = [&](const char* name, const std::optional<double>& value) {
    if (value) out << "    w." << name << " = " << number(*value) << ";\n";
  };
  optional("min_width", w.min_width);
  optional("min_height", w.min_height);
  optional("max_width", w.max_width);
  optional("max_height", w.max_height);
  optional("x", w.x);
  optional("y", w.y);
  const std::pair<const char*, bool> flags[] = {
      {"center", w.center},
      {"use_https_scheme", w.use_https_scheme},
      {"resizable", w.resizable},
      {"maximizable", w.maximizable},
      {"minimizable", w.minimizable},
      {"closable", w.closable},
      {"focus", w.focus},
      {"focusable", w.focusable},
      {"visible", w.visible},
      {"decorations", w.decorations},
      {"shadow", w.shadow},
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
  for (const auto& [name, value] : flags) out << "    w." << name << " = " << boolean(value) << ";\n";
  out << "    c.config.windows.push_back(std::move(w));\n  }\n";
}

void emit_scope(std::ostringstream& out, const std::string& target, const appshell::ScopeRecord& scope) {
  out << "  {\n    ScopeRecord s;\n";
  for (const auto& v : scope.allow) out << "    s.allow.push_back(" << json_value(v) << ");\n";
  for (const auto& v : scope.deny) out << "    s.deny.push_back(" << json_value(v) << ");\n";
  out << "    " << target << " = std::move(s);\n  }\n";
}

// Grant entries repeat a handful of shapes many times: emit each distinct entry once and every key as
// a run of indices into that pool.
struct EntryPool {
  std::vector<const appshell::GrantEntry*> entries;

  size_t index_of(const appshell::GrantEntry& e) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& p = *entries[i];
      if (p.scope == e.scope && p.windows == e.windows && p.webviews == e.webviews &&
          p.context.remote == e.context.remote && p.context.url_pattern == e.context.url_pattern)
        return i;
    }
    entries.push_back(&e);
    return entries.size() - 1;
  }
};

void emit_grant_table(std::ostringstream& out, const char* name,
                      const std::map<std::string, std::vector<appshell::GrantEntry>>& table, EntryPool& pool) {
  std::ostringstream rows, indices;
  size_t first = 0;
  for (const auto& [key, entries] : table) {
    rows << "    {" << lit(key) << ", " << first << ", " << entries.size() << "},\n";
    for (const auto& e : entries) indices << pool.index_of(e) << ", ";
    first += entries.size();
  }
  out << "constexpr KeyRow k" << name << "Keys[] = {\n" << rows.str() << "    {\"\", 0, 0}};\n";
  out << "constexpr uint32_t k" << name << "Entries[] = {" << indices.str() << "0};\n";
  out << "constexpr size_t k" << name << "KeyCount = " << table.size() << ";\n\n";
}

}  // namespace

std::string emit_context_source(const ContextData& data) {
  const appshell::AppConfig& c = data.config;
  std::ostringstream out;
  out << "// Generated at build time from config/. Do not edit.\n"
         "#include <array>\n#include <cstdio>\n#include <cstdlib>\n#include <string_view>\n\n"
         "#include \"appshell/context.hpp\"\n\n"
         "namespace appshell {\nnamespace {\n\n"
         "nlohmann::json constant_json(std::string_view text) {\n"
         "  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);\n"
         "  if (value.is_discarded()) {\n"
         "    std::fputs(\"compiled-in context: a JSON constant does not parse\\n\", stderr);\n"
         "    std::abort();\n  }\n  return value;\n}\n\n"
         "struct KeyRow {\n  std::string_view key;\n  size_t first;\n  size_t count;\n};\n\n";

  // Sentinel rows keep the arrays non-empty when a table is empty.
  EntryPool pool;
  std::ostringstream tables;
  emit_grant_table(tables, "Allowed", data.permissions.allowed, pool);
  emit_grant_table(tables, "Denied", data.permissions.denied, pool);
  out << tables.str();

  const appshell::Icon& icon = data.default_window_icon;
  out << "constexpr uint8_t kDefaultWindowIcon[] = {";
  for (size_t i = 0; i < icon.rgba.size(); ++i) out << (i % 24 == 0 ? "\n    " : " ") << int(icon.rgba[i]) << ",";
  out << "\n    0};\n\n";

  // Manifests as rows: lists are joined with newlines (no name holds one). A plugin with no permission
  // gets a row of its own so that it still has a manifest.
  out << "struct ManifestRow {\n  std::string_view plugin;\n  bool set;\n  std::string_view identifier;\n"
         "  std::string_view description;\n  std::string_view first;\n  std::string_view second;\n};\n\n"
         ;
  auto joined = [](const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i ? "\n" : "") + items[i];
    return lit(text);
  };
  std::ostringstream manifest_rows;
  size_t manifest_row_count = 0;
  for (const auto& m : data.manifests) {
    if (m.permissions.empty() && m.sets.empty()) {
      manifest_rows << "    ManifestRow{" << lit(m.plugin) << ", false, \"\", \"\", \"\", \"\"},\n";
      ++manifest_row_count;
    }
    for (const auto& d : m.permissions) {
      manifest_rows << "    ManifestRow{" << lit(m.plugin) << ", false, " << lit(d.identifier) << ", "
                    << lit(d.description) << ", " << joined(d.allow_commands) << ", " << joined(d.deny_commands)
                    << "},\n";
      ++manifest_row_count;
    }
    for (const auto& set : m.sets) {
      manifest_rows << "    ManifestRow{" << lit(m.plugin) << ", true, " << lit(set.identifier) << ", "
                    << lit(set.description) << ", " << joined(set.permissions) << ", \"\"},\n";
      ++manifest_row_count;
    }
  }
  out << "constexpr std::array<ManifestRow, " << manifest_row_count << "> kManifestRows = {\n"
      << manifest_rows.str() << "};\n\n"
         "std::vector<std::string> split(std::string_view text) {\n"
         "  std::vector<std::string> out;\n"
         "  while (!text.empty()) {\n"
         "    size_t end = text.find('\\n');\n"
         "    out.emplace_back(text.substr(0, end));\n"
         "    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);\n"
         "  }\n"
         "  return out;\n}\n\n";

  out << "std::vector<GrantEntry> grant_entry_pool() {\n  std::vector<GrantEntry> pool;\n";
  for (const auto* e : pool.entries) {
    out << "  pool.push_back(GrantEntry{" << (e->scope ? "uint64_t{" + std::to_string(*e->scope) + "}" : "std::nullopt")
        << ", " << string_list(e->windows) << ", " << string_list(e->webviews) << ", ExecutionContext{"
        << boolean(e->context.remote) << ", " << lit(e->context.url_pattern) << "}});\n";
  }
  out << "  return pool;\n}\n\n"
         "void fill(std::map<std::string, std::vector<GrantEntry>>& table, const KeyRow* rows, size_t count,\n"
         "          const uint32_t* indices, const std::vector<GrantEntry>& pool) {\n"
         "  for (size_t k = 0; k < count; ++k) {\n"
         "    auto& entries = table[std::string(rows[k].key)];\n"
         "    for (size_t i = 0; i < rows[k].count; ++i) entries.push_back(pool[indices[rows[k].first + i]]);\n"
         "  }\n}\n\n"
         "}  // namespace\n\n";

  out << "Context generated_context(AssetTable assets) {\n  Context c;\n";
  out << "  c.config.product_name = " << lit(c.product_name) << ";\n";
  out << "  c.config.version = " << lit(c.version) << ";\n";
  out << "  c.config.identifier = " << lit(c.identifier) << ";\n";
  out << "  c.config.description = " << lit(c.description) << ";\n";
  for (const auto& w : c.windows) emit_window(out, w);
  if (c.csp) out << "  c.config.csp = " << lit(*c.csp) << ";\n";
  out << "  c.config.asset_protocol_scope = " << string_list(c.asset_protocol_scope) << ";\n";
  out << "  c.config.with_global_bridge = " << boolean(c.with_global_bridge) << ";\n";
  out << "  c.config.dev_url = " << lit(c.dev_url) << ";\n";
  out << "  c.config.frontend_dist = " << lit(c.frontend_dist) << ";\n";
  out << "  c.config.bundle_icons = " << string_list(c.bundle_icons) << ";\n";
  out << "  c.config.macos_minimum_system_version = " << lit(c.macos_minimum_system_version) << ";\n";
  out << "  c.config.ios_minimum_system_version = " << lit(c.ios_minimum_system_version) << ";\n";
  for (const auto& [name, value] : c.plugins)
    out << "  c.config.plugins.emplace(" << lit(name) << ", " << json_value(value) << ");\n";

  const appshell::PackageInfo& p = data.package;
  out << "  c.package.name = " << lit(p.name) << ";\n";
  out << "  c.package.version = SemVer{" << p.version.major << ", " << p.version.minor << ", " << p.version.patch
      << ", " << lit(p.version.pre) << ", " << lit(p.version.build) << "};\n";
  out << "  c.package.authors = " << lit(p.authors) << ";\n";
  out << "  c.package.description = " << lit(p.description) << ";\n";
  out << "  c.default_window_icon = Icon{" << icon.width << ", " << icon.height
      << ", std::vector<uint8_t>(kDefaultWindowIcon, kDefaultWindowIcon + " << icon.rgba.size() << ")};\n";

  out << "  for (const auto& row : kManifestRows) {\n"
         "    if (c.manifests.empty() || c.manifests.back().plugin != row.plugin)\n"
         "      c.manifests.push_back(PluginManifest{std::string(row.plugin), {}, {}});\n"
         "    PluginManifest& m = c.manifests.back();\n"
         "    if (row.set)\n"
         "      m.sets.push_back(PermissionSet{std::string(row.identifier), std::string(row.description), split(row.first)});\n"
         "    else if (!row.identifier.empty())\n"
         "      m.permissions.push_back(PermissionDefinition{std::string(row.identifier), std::string(row.description),\n"
         "                                                   split(row.first), split(row.second)});\n"
         "  }\n";
  out << "  {\n    const std::vector<GrantEntry> pool = grant_entry_pool();\n"
         "    fill(c.permissions.allowed, kAllowedKeys, kAllowedKeyCount, kAllowedEntries, pool);\n"
         "    fill(c.permissions.denied, kDeniedKeys, kDeniedKeyCount, kDeniedEntries, pool);\n  }\n";
  for (const auto& [id, scope] : data.permissions.command_scopes)
    emit_scope(out, "c.permissions.command_scopes[" + std::to_string(id) + "]", scope);
  for (const auto& [plugin, scope] : data.permissions.plugin_scopes)
    emit_scope(out, "c.permissions.plugin_scopes[" + lit(plugin) + "]", scope);

  out << "  c.assets = std::move(assets);\n  return c;\n}\n\n}  // namespace appshell\n";
  return out.str();
}

}  // namespace larkspan::tools
