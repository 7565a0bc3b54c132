#include "appshell/permissions.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace appshell {
namespace {

// The table compiled into this build, with the default host settings.
const Context& context() {
  static const Context c = generated_context(AssetTable{});
  return c;
}
const PermissionTable& table() { return context().permissions; }

// The hosts and addresses this build was configured with.
const std::string kLan1 = LARKSPAN_DEV_LAN_ADDRESS_1;
const std::string kLan2 = LARKSPAN_DEV_LAN_ADDRESS_2;
const std::string kDevWeb = LARKSPAN_DEV_WEB_HOST;
const std::string kProdWeb = LARKSPAN_PROD_WEB_HOST;
const std::string kDevApi = LARKSPAN_DEV_API_HOST;
const std::string kProdApi = LARKSPAN_PROD_API_HOST;

struct GlobCase {
  std::string pattern;
  std::string text;
  char separator;
  bool literal_dot;
  bool matches;
};
void PrintTo(const GlobCase& c, std::ostream* os) {
  *os << '"' << c.pattern << "\" ~ \"" << c.text << "\" sep=" << (c.separator ? c.separator : '0')
      << " literal_dot=" << c.literal_dot;
}

TEST(GlobMatch, Patterns) {
  const GlobCase cases[] = {
      {"main", "main", 0, false, true},
      {"main", "Main", 0, false, false},
      {"main", "main2", 0, false, false},
      {"main*", "main-2", 0, false, true},
      {"*", "", 0, false, true},
      {"m?in", "main", 0, false, true},
      {"m?in", "min", 0, false, false},
      {"/*", "/file", '/', false, true},
      {"/*", "/dir/file", '/', false, false},
      {"/**", "/dir/file", '/', false, true},
      {"/**", "/", '/', false, true},
      {"/**", "", '/', false, false},
      {"/a/**/z", "/a/b/c/z", '/', false, true},
      {"/*.txt", "/.hidden.txt", '/', false, true},
      {"/*.txt", "/.hidden.txt", '/', true, false},
      {"/**", "/dir/.git/config", '/', true, false},
      {"*a*a*a*a*a*b", std::string(200, 'a'), 0, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text, c.separator, c.literal_dot), c.matches) << ::testing::PrintToString(c);
}

TEST(UrlMatches, SchemeHostAndPortAreExactThePathIsGlobbed) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"http://127.0.0.1:5066/**", "http://127.0.0.1:5066/api/v1/auth/google/desktop/start?x=1", true},
      {"http://127.0.0.1:5066/**", "http://127.0.0.1:5066", true},
      {"http://127.0.0.1:5066/**", "HTTP://127.0.0.1:5066/x#frag", true},
      {"http://127.0.0.1:5066/**", "https://127.0.0.1:5066/x", false},
      {"http://127.0.0.1:5066/**", "http://127.0.0.1:5067/x", false},
      {"http://127.0.0.1:5066/**", "http://127.0.0.1/x", false},
      {"http://127.0.0.1:5066/**", "http://127.0.0.1:5066.evil.test/x", false},
      {"http://127.0.0.1:5066/**", "http://127.0.0.1:5066@evil.test/x", false},
      {"http://127.0.0.1:5066/**", "http://user@127.0.0.1:5066/x", false},
      {"https://api.example.test/**", "https://API.example.test:443/v1", true},
      {"https://api.example.test/**", "https://api.example.test.evil.test/", false},
      {"https://api.example.test/**", "https://evil.test/https://api.example.test/", false},
      {"https://api.example.test/**", "not a url", false},
      {"https://api.example.test/v1/*", "https://api.example.test/v1/a/b", false},
  };
  for (const auto& [pattern, url, matches] : cases)
    EXPECT_EQ(url_matches(pattern, url), matches) << pattern << " ~ " << url;
}

struct GrantCase {
  std::string key;
  std::string window;
  std::string page;
  bool granted;
};
void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.key << " from " << c.window << " on " << c.page; }

TEST(FindGrant, WindowOriginAndKey) {
  const GrantCase cases[] = {
      // the embedded interface, on any of its pages
      {"plugin:opener|open_url", "main", "app://localhost/", true},
      {"plugin:opener|open_url", "main", "app://localhost/task/__larkspan__/index.html?x=1", true},
      {"plugin:notification|notify", "main", "app://localhost/today", true},
      {"plugin:calendar-mirror|sync_snapshot", "main", "app://localhost/today", true},
      {"plugin:event|listen", "main", "app://localhost/", true},
      {"plugin:os|locale", "main", "app://localhost/", true},
      // the remote origins of development and the web hosts
      {"plugin:os|locale", "main", "http://127.0.0.1:5065/today/", true},
      {"plugin:os|locale", "main", "http://" + kLan1 + ":5065/", true},
      {"plugin:os|locale", "main", "http://" + kLan2 + ":5065/login", true},
      {"plugin:os|locale", "main", "https://" + kDevWeb + "/today", true},
      {"plugin:os|locale", "main", "https://" + kProdWeb + "/", true},
      // other origins
      {"plugin:os|locale", "main", "http://127.0.0.1:5066/", false},
      {"plugin:os|locale", "main", "http://127.0.0.1:5065.evil.test/", false},
      {"plugin:os|locale", "main", "https://evil.test/", false},
      {"plugin:os|locale", "main", "app://evil/", false},
      {"plugin:os|locale", "main", "app://localhost:8080/", false},
      {"plugin:os|locale", "main", "about:blank", false},
      {"plugin:os|locale", "main", "", false},
      // other windows
      {"plugin:os|locale", "settings", "app://localhost/", false},
      {"plugin:os|locale", "Main", "app://localhost/", false},
      {"plugin:os|locale", "", "app://localhost/", false},
      // keys that are not granted
      {"plugin:os|hostname", "main", "app://localhost/", false},
      {"plugin:deep-link|get_current", "main", "app://localhost/", false},
      {"plugin:deep-link|register", "main", "app://localhost/", false},
      {"plugin:mobile-auth|sign_in_with_google", "main", "app://localhost/", false},
      {"plugin:opener|open_path", "main", "app://localhost/", false},
      {"plugin:shell|kill", "main", "app://localhost/", false},
      {"plugin:app|app_hide", "main", "app://localhost/", false},
      {"plugin:window|close", "main", "app://localhost/", false},
      {"plugin:fs|write_file", "main", "app://localhost/", false},
      {"plugin:opener|open_url ", "main", "app://localhost/", false},
      {"open_url", "main", "app://localhost/", false},
      {"get_shell_locale", "main", "app://localhost/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_grant(table(), c.key, c.window, c.page) != nullptr, c.granted) << ::testing::PrintToString(c);
}

TEST(FindGrant, DeniedEntriesWin) {
  PermissionTable t = table();
  GrantEntry deny{std::nullopt, {"main"}, {}, ExecutionContext{true, "https://" + kProdWeb + "/**"}};
  t.denied["plugin:os|locale"].push_back(deny);
  EXPECT_EQ(find_grant(t, "plugin:os|locale", "main", "https://" + kProdWeb + "/"), nullptr);
  EXPECT_NE(find_grant(t, "plugin:os|locale", "main", "app://localhost/"), nullptr);
}

TEST(PermissionTable, HoldsTheGrantedKeysWithTheirOrigins) {
  const std::set<std::string> doubled = {"plugin:fs|exists",           "plugin:fs|mkdir",
                                         "plugin:notification|cancel", "plugin:notification|is_permission_granted",
                                         "plugin:notification|notify", "plugin:notification|request_permission"};
  EXPECT_EQ(table().allowed.size(), 142u);
  EXPECT_TRUE(table().denied.empty());
  std::map<std::string, size_t> per_plugin;
  for (const auto& [key, entries] : table().allowed) {
    ++per_plugin[key.substr(7, key.find('|') - 7)];
    ASSERT_EQ(entries.size(), doubled.contains(key) ? 12u : 6u) << key;
    for (size_t i = 0; i < entries.size(); ++i) {
      const GrantEntry& e = entries[i];
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      EXPECT_EQ(e.context.remote, i % 6 != 0) << key << " entry " << i;
    }
    EXPECT_EQ(entries[1].context.url_pattern, "http://127.0.0.1:5065/**");
    EXPECT_EQ(entries[2].context.url_pattern, "http://" + kLan1 + ":5065/**");
    EXPECT_EQ(entries[3].context.url_pattern, "http://" + kLan2 + ":5065/**");
    EXPECT_EQ(entries[4].context.url_pattern, "https://" + kDevWeb + "/**");
    EXPECT_EQ(entries[5].context.url_pattern, "https://" + kProdWeb + "/**");
  }
  const std::map<std::string, size_t> expected = {
      {"app", 7},     {"calendar-mirror", 3}, {"dialog", 5},        {"event", 4},  {"fs", 12},     {"http", 5},
      {"image", 5},   {"menu", 22},           {"notification", 16}, {"opener", 1}, {"os", 7},      {"path", 8},
      {"process", 2}, {"resources", 1},       {"shell", 3},         {"tray", 11},  {"webview", 4}, {"window", 26}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(PermissionTable, ScopeKeysNameNoCommand) {
  for (const char* key : {"plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive"}) {
    EXPECT_NE(find_grant(table(), key, "main", "app://localhost/"), nullptr) << key;
    EXPECT_FALSE(names_command(context().manifests, key)) << key;
  }
  for (const char* key : {"plugin:fs|read_file", "plugin:opener|open_url", "plugin:calendar-mirror|sync_snapshot",
                          "plugin:app|shell_version"})
    EXPECT_TRUE(names_command(context().manifests, key)) << key;
  for (const char* key : {"plugin:fs|nothing", "plugin:nowhere|open", "fs|read_file", "plugin:fs"})
    EXPECT_FALSE(names_command(context().manifests, key)) << key;
}

TEST(CommandScopes, OpenerReachesOnlyTheApi) {
  const GrantEntry* entry = find_grant(table(), "plugin:opener|open_url", "main", "app://localhost/");
  ASSERT_NE(entry, nullptr);
  const ScopeRecord* scope = command_scope(table(), *entry);
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(*entry->scope, 1u);
  EXPECT_TRUE(scope_allows_url(*scope, "http://127.0.0.1:5066/api/v1/auth/google/desktop/start?state=x"));
  EXPECT_TRUE(scope_allows_url(*scope, "https://" + kProdApi + "/api/v1/auth/apple/desktop/start"));
  EXPECT_TRUE(scope_allows_url(*scope, "https://" + kDevApi + "/"));
  EXPECT_FALSE(scope_allows_url(*scope, "https://example.com/"));
  EXPECT_FALSE(scope_allows_url(*scope, "http://127.0.0.1:5065/"));
  EXPECT_FALSE(scope_allows_url(*scope, "file:///etc/passwd"));
  // The LAN addresses are for the http plugin only.
  EXPECT_FALSE(scope_allows_url(*scope, "http://" + kLan1 + ":5066/"));
}

TEST(CommandScopes, HttpReachesOnlyTheApi) {
  const std::pair<std::string, uint64_t> commands[] = {
      {"fetch", 2}, {"fetch_cancel", 3}, {"fetch_send", 4}, {"fetch_read_body", 5}, {"fetch_cancel_body", 6}};
  for (const auto& [command, number] : commands) {
    const GrantEntry* entry = find_grant(table(), "plugin:http|" + command, "main", "app://localhost/");
    ASSERT_NE(entry, nullptr) << command;
    ASSERT_EQ(entry->scope, number) << command;
    const ScopeRecord* scope = command_scope(table(), *entry);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->allow.size(), 5u);
    EXPECT_TRUE(scope->deny.empty());
    EXPECT_TRUE(scope_allows_url(*scope, "http://127.0.0.1:5066/api/v1/tasks"));
    EXPECT_TRUE(scope_allows_url(*scope, "http://" + kLan2 + ":5066/api/v1/tasks"));
    EXPECT_TRUE(scope_allows_url(*scope, "https://" + kProdApi + "/api/v1/tasks"));
    EXPECT_FALSE(scope_allows_url(*scope, "https://example.com/api/v1/tasks"));
  }
  EXPECT_EQ(find_grant(table(), "plugin:os|locale", "main", "app://localhost/")->scope, std::nullopt);
  EXPECT_EQ(table().command_scopes.size(), 6u);
}

TEST(PluginScope, FsReachesAppDataAndTempOnly) {
  const ScopeRecord* scope = plugin_scope(table(), "fs");
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(plugin_scope(table(), "opener"), nullptr);
  const PathVariables vars = {{"APPDATA", "/home/u/.local/share/com.quelvarin.larkspan"}, {"TEMP", "/tmp"}};
  const std::pair<std::string, bool> cases[] = {
      {"/home/u/.local/share/com.quelvarin.larkspan/settings.json", true},
      {"/home/u/.local/share/com.quelvarin.larkspan/.hidden", true},
      {"/home/u/.local/share/com.quelvarin.larkspan", true},
      {"/home/u/.local/share/com.quelvarin.larkspan/", true},
      {"/tmp/x.txt", true},
      {"/tmp", true},
      {"/home/u/.local/share/com.quelvarin.larkspan/sub/file", false},
      {"/home/u/.local/share/com.quelvarin.larkspan/../secret", false},
      {"/home/u/.local/share/com.quelvarin.larkspan/sub/../file", true},
      {"/home/u/.local/share/com.quelvarin.larkspanx/file", false},
      {"/etc/passwd", false},
      {"/tmp/../etc/passwd", false},
      {"tmp/x.txt", false},
      {"", false},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(scope_allows_path(*scope, path, vars), allowed) << path;
  // Without the folders the patterns name, nothing matches.
  EXPECT_FALSE(scope_allows_path(*scope, "/tmp/x.txt", PathVariables{}));
}

TEST(AssetProtocolScope, AppDataAndResourceFoldersOnly) {
  const PathVariables vars = {{"APPDATA", "/data/app"}, {"RESOURCE", "/opt/larkspan/resources"}};
  const auto& patterns = context().config.asset_protocol_scope;
  auto allowed = [&](const std::string& path) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return path_matches(p, path, vars); });
  };
  EXPECT_TRUE(allowed("/data/app/images/a.png"));
  EXPECT_TRUE(allowed("/opt/larkspan/resources/cli/x.mjs"));
  EXPECT_FALSE(allowed("/data/app"));
  EXPECT_FALSE(allowed("/data/application/a.png"));
  EXPECT_FALSE(allowed("/data/app/../other/a.png"));
  EXPECT_FALSE(allowed("/home/u/a.png"));
}

}  // namespace
}  // namespace appshell
