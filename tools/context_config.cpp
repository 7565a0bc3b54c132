/*
 * Reads the three JSON documents that describe the application and builds one checked ContextData
 * from them. load_context_data drives the work: the application record comes first, then the
 * plugin manifests, then the permission table, which is resolved against those manifests and so
 * has to come after them. Build settings are put into the application and permission documents
 * before their fields are read; the manifests are taken as written. The loaders report the
 * failures they detect as a message inside std::expected, and the first one ends the load. Icon
 * pixels are read by a separate call that load_context_data doesn't make.
 */
#include "context_config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace larkspan::tools {

using appshell::SemVer;
using nlohmann::json;

namespace {

// An alias for the same std::expected type the header spells out, so definitions written with it
// match the declarations there.
template <class T>
using Result = std::expected<T, std::string>;

// std::unexpected converts to a Result of whatever value type, so one helper serves functions with
// different return types.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Accepts plain decimal digits without a leading zero: "0" passes, "01" does not. A sign or a
// space is refused by from_chars for an unsigned target.
bool parse_number(std::string_view text, uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  // A value past 64 bits comes back as an error code, and "2x" stops before the end of the text.
  // In that second case `out` already holds 2, so callers must not use it after false.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Checks dot-separated parts, each made of letters, digits or hyphens and none empty. "beta.1"
// passes and "a..b" fails at its second part.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    // After a trailing dot, `start` equals the text's length; substr then gives an empty part,
    // which the next line refuses.
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    // The cast matters because isalnum is undefined for negative char values, which bytes above
    // 127 can be.
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Binary mode keeps the bytes as they are on disk. An empty file gives "", which read_json then
// reports as invalid JSON.
Result<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Result<json> read_json(const std::filesystem::path& file) {
  auto text = read_text(file);
  if (!text) return fail(text.error());
  // The false argument turns parse exceptions off; a syntax error yields a discarded value
  // instead, which becomes an ordinary failure carrying the file name.
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return fail(file.string() + " is not valid JSON");
  return value;
}

// A missing key, a value of another type and an `object` that is not a JSON object all give the
// same error, because find returns end() for a non-object. An empty string is accepted.
Result<std::string> get_string(const json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fail(std::string(where) + "." + key + " must be a string");
  return it->get<std::string>();
}

// An absent key means an empty list, not an error. A present key must hold an array of strings, so
// an explicit null is refused.
Result<std::vector<std::string>> get_strings(const json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  std::vector<std::string> out;
  if (it == object.end()) return out;
  if (!it->is_array()) return fail(std::string(where) + "." + key + " must be a list of strings");
  for (const auto& item : *it) {
    if (!item.is_string()) return fail(std::string(where) + "." + key + " must be a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Starts from WindowConfig's own defaults and overwrites the settings the JSON names. A key found
// in none of the four tables is an error, so a misspelt "widht" stops the load instead of being
// ignored.
Result<appshell::WindowConfig> load_window(const json& value) {
  if (!value.is_object()) return fail("app.windows[] must be objects");
  appshell::WindowConfig w;
  using appshell::WindowConfig;
  // Each table maps a JSON key to a pointer to the member it fills, grouped by value type. A new
  // setting needs one entry in the table of its type; the loop below then checks and stores it.
  static const std::map<std::string, bool WindowConfig::*> flags = {
      {"create", &WindowConfig::create},
      {"center", &WindowConfig::center},
      {"useHttpsScheme", &WindowConfig::use_https_scheme},
      {"resizable", &WindowConfig::resizable},
      {"maximizable", &WindowConfig::maximizable},
      {"minimizable", &WindowConfig::minimizable},
      {"closable", &WindowConfig::closable},
      {"focus", &WindowConfig::focus},
      {"focusable", &WindowConfig::focusable},
      {"visible", &WindowConfig::visible},
      {"decorations", &WindowConfig::decorations},
      {"shadow", &WindowConfig::shadow},
      {"dragDropEnabled", &WindowConfig::drag_drop_enabled},
      {"allowLinkPreview", &WindowConfig::allow_link_preview},
      {"fullscreen", &WindowConfig::fullscreen},
      {"maximized", &WindowConfig::maximized},
      {"transparent", &WindowConfig::transparent},
      {"alwaysOnTop", &WindowConfig::always_on_top},
      {"alwaysOnBottom", &WindowConfig::always_on_bottom},
      {"visibleOnAllWorkspaces", &WindowConfig::visible_on_all_workspaces},
      {"contentProtected", &WindowConfig::content_protected},
      {"skipTaskbar", &WindowConfig::skip_taskbar},
      {"incognito", &WindowConfig::incognito},
      {"zoomHotkeysEnabled", &WindowConfig::zoom_hotkeys_enabled},
      {"browserExtensionsEnabled", &WindowConfig::browser_extensions_enabled},
      {"javascriptDisabled", &WindowConfig::javascript_disabled},
  };
  static const std::map<std::string, double WindowConfig::*> sizes = {{"width", &WindowConfig::width},
                                                                      {"height", &WindowConfig::height}};
  // Storing a number here makes the optional hold a value; a key left out keeps whatever
  // WindowConfig starts with.
  static const std::map<std::string, std::optional<double> WindowConfig::*> optional_sizes = {
      {"minWidth", &WindowConfig::min_width},
      {"minHeight", &WindowConfig::min_height},
      {"maxWidth", &WindowConfig::max_width},
      {"maxHeight", &WindowConfig::max_height},
      {"x", &WindowConfig::x},
      {"y", &WindowConfig::y}};
  static const std::map<std::string, std::string WindowConfig::*> texts = {
      {"label", &WindowConfig::label}, {"url", &WindowConfig::url}, {"title", &WindowConfig::title}};

  for (const auto& [key, item] : value.items()) {
    const std::string where = "app.windows[]." + key;
    if (auto f = flags.find(key); f != flags.end()) {
      if (!item.is_boolean()) return fail(where + " must be true or false");
      w.*(f->second) = item.get<bool>();
    } else if (auto s = sizes.find(key); s != sizes.end()) {
      if (!item.is_number()) return fail(where + " must be a number");
      w.*(s->second) = item.get<double>();
    } else if (auto o = optional_sizes.find(key); o != optional_sizes.end()) {
      if (!item.is_number()) return fail(where + " must be a number");
      w.*(o->second) = item.get<double>();
    } else if (auto t = texts.find(key); t != texts.end()) {
      if (!item.is_string()) return fail(where + " must be a string");
      w.*(t->second) = item.get<std::string>();
    } else {
      return fail(where + " is not a window setting");
    }
  }
  // Tested on the stored value after the loop, so an explicit "" fails as well.
  if (w.label.empty()) return fail("app.windows[].label is required");
  return w;
}

// "https://host/" with a host and nothing after the root path.
bool valid_root_url(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  if (!url.starts_with(kHttps)) return false;
  std::string_view rest = url.substr(kHttps.size());
  size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  std::string_view host = rest.substr(0, slash);
  if (host.find_first_of("@?#\\ ") != std::string_view::npos) return false;
  return rest.substr(slash) == "/";
}

}  // namespace

// Cuts the text from the right: build part, then pre-release part, then the three numbers. Each
// part is checked as it is cut off, and the leftover core must be exactly three numbers.
Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part has to go first because it may contain hyphens. In "1.2.3+a-b", looking for the
  // dash first would take "b" as the pre-release and leave "1.2.3+a" as the core.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return fail("bad build part in version \"" + std::string(text) + "\"");
    core = core.substr(0, plus);
  }
  // Splits at the first dash, so later hyphens stay in the pre-release: "1.0.0-x-y" gives "x-y".
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return fail("bad pre-release part in version \"" + std::string(text) + "\"");
    core = core.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    std::string_view number = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !parse_number(number, *parts[i]))
      return fail("version \"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
    if (i < 2) core = core.substr(dot + 1);
  }
  return v;
}

// Walks the value recursively and builds a new one, leaving the input untouched. Strings inside
// arrays and objects are replaced, object keys are copied as written, and the first failure below
// is passed straight up.
Result<json> substitute_settings(const json& value, const Settings& settings) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::string out;
    size_t pos = 0;
    while (true) {
      size_t open = text.find("${", pos);
      if (open == std::string::npos) break;
      size_t close = text.find('}', open);
      if (close == std::string::npos) return fail("unterminated setting in \"" + text + "\"");
      std::string name = text.substr(open + 2, close - open - 2);
      auto it = settings.find(name);
      if (it == settings.end() || it->second.empty()) return fail("setting " + name + " is not given");
      out += text.substr(pos, open - pos);
      out += it->second;
      // The search goes on in the original text, not in `out`, so a "${" inside a setting's value
      // is copied and not expanded again.
      pos = close + 1;
    }
    out += text.substr(pos);
    return json(out);
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) {
      auto sub = substitute_settings(item, settings);
      if (!sub) return sub;
      out.push_back(std::move(*sub));
    }
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : value.items()) {
      auto sub = substitute_settings(item, settings);
      if (!sub) return sub;
      out[key] = std::move(*sub);
    }
    return out;
  }
  // Numbers, booleans and null have nothing to replace.
  return value;
}

// Fills the config and package parts of ContextData; the manifests, permissions and icon are left
// for others. Settings go in first, so checks such as the one on devUrl see the final text.
Result<ContextData> load_app_config(const json& raw, const Settings& settings) {
  auto substituted = substitute_settings(raw, settings);
  if (!substituted) return fail(substituted.error());
  const json& app = *substituted;
  if (!app.is_object()) return fail("app.json must hold an object");

  ContextData data;
  // Refers into `data`, so what is written through `c` is returned with it.
  appshell::AppConfig& c = data.config;
  auto product = get_string(app, "productName", "app");
  auto version = get_string(app, "version", "app");
  auto identifier = get_string(app, "identifier", "app");
  auto description = get_string(app, "description", "app");
  // All four are fetched before checking, and the first failure in this order is reported.
  // Pointers keep the list from copying the results.
  for (const auto* r : {&product, &version, &identifier, &description})
    if (!*r) return fail(r->error());
  c.product_name = *product;
  c.version = *version;
  c.identifier = *identifier;
  c.description = *description;

  auto semver = parse_semver(c.version);
  if (!semver) return fail(semver.error());

  // A missing section is read as an empty object, so the error names the exact key, such as
  // package.name.
  const json package = app.value("package", json::object());
  auto package_name = get_string(package, "name", "package");
  auto authors = get_string(package, "authors", "package");
  if (!package_name) return fail(package_name.error());
  if (!authors) return fail(authors.error());
  data.package = appshell::PackageInfo{*package_name, *semver, *authors, c.description};

  const json build = app.value("build", json::object());
  auto dev_url = get_string(build, "devUrl", "build");
  auto frontend = get_string(build, "frontendDist", "build");
  if (!dev_url) return fail(dev_url.error());
  if (!frontend) return fail(frontend.error());
  if (!valid_root_url(*dev_url)) return fail("build.devUrl \"" + *dev_url + "\" is not an https root URL");
  c.dev_url = *dev_url;
  c.frontend_dist = *frontend;

  const json section = app.value("app", json::object());
  c.with_global_bridge = section.value("withGlobalBridge", false);
  // With no "windows" key the list is empty, which is accepted.
  const json windows = section.value("windows", json::array());
  if (!windows.is_array()) return fail("app.windows must be a list");
  for (const auto& item : windows) {
    auto window = load_window(item);
    if (!window) return fail(window.error());
    c.windows.push_back(std::move(*window));
  }
  const json security = section.value("security", json::object());
  // An absent policy and an explicit null are treated alike: c.csp keeps its initial state.
  if (auto csp = security.find("csp"); csp != security.end() && !csp->is_null()) {
    if (!csp->is_string()) return fail("app.security.csp must be a string or null");
    c.csp = csp->get<std::string>();
  }
  auto scope = get_strings(security.value("assetProtocol", json::object()), "scope", "app.security.assetProtocol");
  if (!scope) return fail(scope.error());
  c.asset_protocol_scope = *scope;

  const json bundle = app.value("bundle", json::object());
  auto icons = get_strings(bundle, "icon", "bundle");
  if (!icons) return fail(icons.error());
  c.bundle_icons = *icons;
  // Both minimum versions are required: with the "bundle" section or a platform part missing, the
  // empty default leads to an error here.
  auto macos = get_string(bundle.value("macOS", json::object()), "minimumSystemVersion", "bundle.macOS");
  auto ios = get_string(bundle.value("iOS", json::object()), "minimumSystemVersion", "bundle.iOS");
  if (!macos) return fail(macos.error());
  if (!ios) return fail(ios.error());
  c.macos_minimum_system_version = *macos;
  c.ios_minimum_system_version = *ios;

  const json plugins = app.value("plugins", json::object());
  if (!plugins.is_object()) return fail("plugins must be an object");
  // Each plugin's settings are kept as JSON under its name, already substituted but not checked
  // further.
  for (const auto& [name, settings_value] : plugins.items()) c.plugins.emplace(name, settings_value);
  return data;
}

// Expands each plugin's short listing into permissions: one allow and one deny per command, one
// per scope name, and a set called "default". resolve_permissions later looks names up among these
// identifiers.
Result<std::vector<appshell::PluginManifest>> load_manifests(const json& raw) {
  // A null stands in both for a document that is not an object and for a missing key, so the one
  // array check covers both.
  const json plugins = raw.is_object() ? raw.value("plugins", json()) : json();
  if (!plugins.is_array()) return fail("manifests.json must hold {\"plugins\": [...]}");
  std::vector<appshell::PluginManifest> out;
  std::set<std::string> seen;
  for (const auto& item : plugins) {
    if (!item.is_object()) return fail("manifests.json: every plugin must be an object");
    auto name = get_string(item, "plugin", "plugins[]");
    if (!name) return fail(name.error());
    // Lookups by name stop at the first match, so a second entry for the same plugin would be
    // hidden without this check.
    if (!seen.insert(*name).second) return fail("manifests.json: plugin " + *name + " is listed twice");
    const std::string where = "plugins[" + *name + "]";
    auto commands = get_strings(item, "commands", where);
    auto defaults = get_strings(item, "default", where);
    auto scopes = get_strings(item, "scopes", where);
    for (const auto* r : {&commands, &defaults, &scopes})
      if (!*r) return fail(r->error());

    appshell::PluginManifest m;
    m.plugin = *name;
    // Identifiers use hyphens while the command lists keep the original spelling: "read_file"
    // gives "allow-read-file" and "deny-read-file", both holding "read_file".
    for (const auto& command : *commands) {
      std::string kebab = command;
      std::replace(kebab.begin(), kebab.end(), '_', '-');
      m.permissions.push_back({"allow-" + kebab, "Allows the " + command + " command.", {command}, {}});
      m.permissions.push_back({"deny-" + kebab, "Denies the " + command + " command.", {}, {command}});
    }
    for (const auto& scope : *scopes)
      m.permissions.push_back({scope, "Scope permission " + scope + "; allows no command by itself.", {}, {}});

    // Added even when the plugin lists no defaults; the set is then empty.
    appshell::PermissionSet set{"default", "Default permissions of the " + *name + " plugin.", {}};
    for (const auto& command : *defaults) {
      // The set holds only identifiers, so without this check it could name an allow permission
      // that was not created above.
      if (std::find(commands->begin(), commands->end(), command) == commands->end())
        return fail(where + ".default names " + command + ", which is not one of its commands");
      std::string kebab = command;
      std::replace(kebab.begin(), kebab.end(), '_', '-');
      set.permissions.push_back("allow-" + kebab);
    }
    m.sets.push_back(std::move(set));
    out.push_back(std::move(m));
  }
  return out;
}

// Builds the table in dependency order: windows and origins, then scopes, then grants, which refer
// to command scopes by number and are checked against them. Nothing is returned unless the whole
// document passes.
Result<appshell::PermissionTable> resolve_permissions(const json& raw,
                                                      const std::vector<appshell::PluginManifest>& manifests,
                                                      const Settings& settings) {
  auto substituted = substitute_settings(raw, settings);
  if (!substituted) return fail(substituted.error());
  const json& grants = *substituted;
  if (!grants.is_object()) return fail("permissions.json must hold an object");

  auto windows = get_strings(grants, "windows", "permissions");
  if (!windows) return fail(windows.error());
  std::vector<appshell::ExecutionContext> origins;
  for (const auto& origin : grants.value("origins", json::array())) {
    // A true "local" wins if "remote" is there too. With "local" false or absent the entry must
    // hold a remote pattern.
    if (origin.is_object() && origin.value("local", false)) {
      origins.push_back({false, ""});
    } else if (origin.is_object() && origin.contains("remote") && origin["remote"].is_string()) {
      origins.push_back({true, origin["remote"].get<std::string>()});
    } else {
      return fail("permissions.origins: every origin is {\"local\": true} or {\"remote\": \"<url pattern>\"}");
    }
  }
  // Grants add one entry per origin, so with none every granted command would end up with an empty
  // list.
  if (origins.empty()) return fail("permissions.origins is empty");

  appshell::PermissionTable table;

  // Named lists of scope values, referred to as "@name" so the same patterns are written once.
  const json lists = grants.value("patternLists", json::object());
  // Gives the values of a scope side, either written in place or taken from a named list: "@api"
  // yields the items of patternLists.api. Items are copied as they stand, so a "@name" inside a
  // list is not followed.
  auto scope_values = [&](const json& value, const std::string& where) -> Result<std::vector<json>> {
    if (value.is_string()) {
      std::string ref = value.get<std::string>();
      // The order of the tests matters. An empty string stops at the first, before substr(1) would
      // throw, and contains comes before the [] lookup, which on a const object requires the key
      // to exist.
      if (!ref.starts_with("@") || !lists.contains(ref.substr(1)) || !lists[ref.substr(1)].is_array())
        return fail(where + " refers to an unknown pattern list " + ref);
      const json& list = lists[ref.substr(1)];
      return std::vector<json>(list.begin(), list.end());
    }
    if (!value.is_array()) return fail(where + " must be a list or \"@<pattern list>\"");
    return std::vector<json>(value.begin(), value.end());
  };
  // A side that is left out becomes an empty list. The extended `where` makes the error say
  // whether allow or deny was at fault.
  auto load_scope = [&](const json& value, const std::string& where) -> Result<appshell::ScopeRecord> {
    if (!value.is_object()) return fail(where + " must be an object");
    auto allow = scope_values(value.value("allow", json::array()), where + ".allow");
    auto deny = scope_values(value.value("deny", json::array()), where + ".deny");
    if (!allow) return fail(allow.error());
    if (!deny) return fail(deny.error());
    return appshell::ScopeRecord{*allow, *deny};
  };

  const json command_scopes = grants.value("commandScopes", json::object());
  const json plugin_scopes = grants.value("pluginScopes", json::object());
  for (const auto& [number, value] : command_scopes.items()) {
    uint64_t id = 0;
    // JSON keys are text, so the number is parsed here. Refusing leading zeros keeps "1" and "01"
    // from naming the same scope, where emplace would drop the second.
    if (!parse_number(number, id) || id == 0) return fail("commandScopes keys are numbers counted from 1");
    auto scope = load_scope(value, "commandScopes." + number);
    if (!scope) return fail(scope.error());
    table.command_scopes.emplace(id, std::move(*scope));
  }
  for (const auto& [plugin, value] : plugin_scopes.items()) {
    auto scope = load_scope(value, "pluginScopes." + plugin);
    if (!scope) return fail(scope.error());
    table.plugin_scopes.emplace(plugin, std::move(*scope));
  }

  // The pointer refers into the caller's vector and is null for an unknown plugin.
  auto find_manifest = [&](const std::string& plugin) -> const appshell::PluginManifest* {
    for (const auto& m : manifests)
      if (m.plugin == plugin) return &m;
    return nullptr;
  };
  // A grant may list a command or a scope permission. "scope-app-index" matches an identifier
  // directly; "read_file" matches through "allow-read-file".
  auto defines = [](const appshell::PluginManifest& m, const std::string& name) {
    std::string kebab = name;
    std::replace(kebab.begin(), kebab.end(), '_', '-');
    for (const auto& p : m.permissions)
      if (p.identifier == name || p.identifier == "allow-" + kebab) return true;
    return false;
  };

  std::set<uint64_t> used_scopes;
  for (const auto& grant : grants.value("grants", json::array())) {
    if (!grant.is_object()) return fail("permissions.grants: every grant is an object");
    auto plugin = get_string(grant, "plugin", "grants[]");
    if (!plugin) return fail(plugin.error());
    const std::string where = "grants[" + *plugin + "]";
    const appshell::PluginManifest* manifest = find_manifest(*plugin);
    if (!manifest) return fail(where + ": plugin " + *plugin + " has no manifest");
    auto commands = get_strings(grant, "commands", where);
    if (!commands) return fail(commands.error());
    const json scopes = grant.value("scopes", json::object());
    // A scope number for a command the grant doesn't list would otherwise go unnoticed, leaving
    // the intended command without its scope.
    for (const auto& [command, number] : scopes.items())
      if (std::find(commands->begin(), commands->end(), command) == commands->end())
        return fail(where + ".scopes names " + command + ", which the grant does not list");

    for (const auto& command : *commands) {
      if (!defines(*manifest, command)) return fail(where + ": " + *plugin + " defines no " + command);
      // Declared per command, so one without a number gets an empty optional and not the previous
      // command's scope.
      std::optional<uint64_t> scope;
      if (auto s = scopes.find(command); s != scopes.end()) {
        // Only a non-negative JSON integer passes the type test; "1", -1 and 1.5 are refused. It
        // must also be the number of a scope loaded above.
        if (!s->is_number_unsigned() || !table.command_scopes.contains(s->get<uint64_t>()))
          return fail(where + ".scopes." + command + " names no command scope");
        scope = s->get<uint64_t>();
        used_scopes.insert(*scope);
      }
      // The key has the form "plugin:os|locale". The lookup creates the list at the first grant
      // and returns the same one later, so a repeated grant appends its entries after the earlier
      // ones.
      auto& entries = table.allowed["plugin:" + *plugin + "|" + command];
      for (const auto& origin : origins) entries.push_back(appshell::GrantEntry{scope, *windows, {}, origin});
    }
  }
  // Runs after all grants are read, since a scope may be used by the last of them.
  for (const auto& [id, scope] : table.command_scopes)
    if (!used_scopes.contains(id)) return fail("command scope " + std::to_string(id) + " is used by no grant");
  return table;
}

// Decodes the file, insists on the exact size, and copies the pixels into a tightly packed buffer
// of 4 bytes each, row by row from the top.
Result<appshell::Icon> load_icon_rgba(const std::filesystem::path& file, uint32_t side) {
  GError* raw_error = nullptr;
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(gdk_pixbuf_new_from_file(file.c_str(), &raw_error),
                                                               &g_object_unref);
  // Takes ownership after the load call has had its chance to set raw_error; on success it stays
  // null and nothing is freed.
  std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, &g_error_free);
  if (!pixbuf) return fail("cannot read icon " + file.string() + ": " + (error ? error->message : "unknown error"));
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  if (width != static_cast<int>(side) || height != static_cast<int>(side))
    return fail("icon " + file.string() + " is " + std::to_string(width) + "x" + std::to_string(height) + ", not " +
                std::to_string(side) + "x" + std::to_string(side));
  // The copy below reads one byte per sample in red, green, blue order, which holds only for this
  // format.
  if (gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8)
    return fail("icon " + file.string() + " is not 8-bit RGB");
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  // Rows may be padded, so the stride can exceed width times channels. Stepping by the stride
  // keeps each row aligned; assuming packed rows would skew the picture.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());

  appshell::Icon icon{side, side, {}};
  // Widening before the multiplication keeps the product out of 32-bit arithmetic. A side of 32
  // reserves 4096 bytes.
  icon.rgba.reserve(static_cast<size_t>(side) * side * 4);
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* px = row + static_cast<ptrdiff_t>(x) * channels;
      // An image without alpha becomes fully opaque. guchar{255} keeps both branches the same
      // type; a plain 255 would make the result an int, which the braced list refuses as
      // narrowing.
      icon.rgba.insert(icon.rgba.end(), {px[0], px[1], px[2], alpha ? px[3] : guchar{255}});
    }
  }
  return icon;
}

// Reads all three documents before looking at any result, then reports the first failure in the
// order app, manifests, permissions. default_window_icon is not set here.
Result<ContextData> load_context_data(const std::filesystem::path& config_dir, const Settings& settings) {
  auto app = read_json(config_dir / "app.json");
  auto manifests_json = read_json(config_dir / "manifests.json");
  auto grants = read_json(config_dir / "permissions.json");
  for (const auto* r : {&app, &manifests_json, &grants})
    if (!*r) return fail(r->error());

  auto data = load_app_config(*app, settings);
  if (!data) return data;
  auto manifests = load_manifests(*manifests_json);
  if (!manifests) return fail(manifests.error());
  auto table = resolve_permissions(*grants, *manifests, settings);
  if (!table) return fail(table.error());
  // Moved only now because resolve_permissions above still reads the manifests.
  data->manifests = std::move(*manifests);
  data->permissions = std::move(*table);
  return data;
}

}  // namespace larkspan::tools
