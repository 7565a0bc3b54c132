/*
 * Tests the configuration loaders on small JSON documents written in place, without reading files.
 * Most tests pair input that must load with input that must be refused. The permission tests share
 * one helper, which runs load_manifests itself, so a fault there shows up in them as well.
 */
#include "context_config.hpp"

#include <gtest/gtest.h>

namespace larkspan::tools {
namespace {

using nlohmann::json;

// The two long numbers sit on either side of the 64-bit limit: the first is the largest value that
// fits, the second is one more and must be refused.
TEST(ParseSemver, ValidAndInvalid) {
  struct Case {
    std::string text;
    bool ok;
    uint64_t major, minor, patch;
    std::string pre, build;
  };
  const Case cases[] = {
      {"0.0.16", true, 0, 0, 16, "", ""},
      {"1.22.333-beta.1+build.5", true, 1, 22, 333, "beta.1", "build.5"},
      {"18446744073709551615.0.0", true, 18446744073709551615u, 0, 0, "", ""},
      {"18446744073709551616.0.0", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.2.x", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {" 1.2.3", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    // ASSERT ends the test on a mismatch, so the lines below don't read a version that isn't
    // there.
    ASSERT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
    // Rows that must fail give no expected parts; their remaining fields are just zero or empty.
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

// Covers nesting, a number that must pass through unchanged, and one string using the same setting
// twice.
TEST(SubstituteSettings, ReplacesEveryStringAndRefusesUnknownOrEmptySettings) {
  const Settings settings = {{"HOST", "api.example.test"}, {"EMPTY", ""}};
  auto out =
      substitute_settings(json::parse(R"({"a": ["https://${HOST}/**", 5, {"b": "${HOST}:${HOST}"}]})"), settings);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out,
            json::parse(R"({"a": ["https://api.example.test/**", 5, {"b": "api.example.test:api.example.test"}]})"));

  // In turn: a setting that is not given, one given as empty, and a reference without its closing
  // brace.
  for (const char* bad : {R"(["${NOPE}"])", R"(["${EMPTY}"])", R"(["${HOST"])"})
    EXPECT_FALSE(substitute_settings(json::parse(bad), settings).has_value()) << bad;
}

// Two plugins: one with plain commands, one with an underscore in its command and a scope
// permission.
std::vector<appshell::PluginManifest> manifests() {
  auto m = load_manifests(json::parse(R"({"plugins": [
    {"plugin": "os", "commands": ["locale", "hostname"], "default": ["locale"]},
    {"plugin": "fs", "commands": ["read_file"], "default": [], "scopes": ["scope-app-index"]}]})"));
  // EXPECT is used because ASSERT returns without a value, which a function with a result cannot
  // do. On failure the callers get an empty list.
  EXPECT_TRUE(m.has_value()) << m.error();
  return m.value_or(std::vector<appshell::PluginManifest>{});
}

// Grants os|locale twice, first with scope 1 and then without, under two origins.
TEST(ResolvePermissions, EveryGrantAddsOneEntryPerOrigin) {
  auto table = resolve_permissions(json::parse(R"({
      "windows": ["main"],
      "origins": [{"local": true}, {"remote": "https://${HOST}/**"}],
      "grants": [
        {"plugin": "os", "commands": ["locale"], "scopes": {"locale": 1}},
        {"plugin": "fs", "commands": ["read_file", "scope-app-index"]},
        {"plugin": "os", "commands": ["locale"]}],
      "commandScopes": {"1": {"allow": "@api"}},
      "patternLists": {"api": ["https://${HOST}/**"]},
      "pluginScopes": {"fs": {"allow": [{"path": "$APPDATA/*"}]}}})"),
                                   manifests(), {{"HOST", "h.test"}});
  ASSERT_TRUE(table.has_value()) << table.error();
  ASSERT_EQ(table->allowed.size(), 3u);
  const auto& locale = table->allowed.at("plugin:os|locale");
  // Two grants times two origins. Entries 0 and 1 come from the first grant, local then remote,
  // and 2 and 3 from the second, which has no scope.
  ASSERT_EQ(locale.size(), 4u);
  EXPECT_EQ(locale[0].scope, 1u);
  EXPECT_FALSE(locale[0].context.remote);
  EXPECT_EQ(locale[1].context.url_pattern, "https://h.test/**");
  EXPECT_EQ(locale[2].scope, std::nullopt);
  EXPECT_EQ(table->allowed.at("plugin:fs|scope-app-index").size(), 2u);
  EXPECT_EQ(table->command_scopes.at(1).allow, std::vector<json>{"https://h.test/**"});
  EXPECT_EQ(table->plugin_scopes.at("fs").allow, std::vector<json>{json::parse(R"({"path": "$APPDATA/*"})")});
}

// Each case holds one mistake and a piece of the message it must cause, so a refusal for another
// reason fails the test. None of them gives "windows", which is allowed to be absent.
TEST(ResolvePermissions, MistakesInTheGrantsAreErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"origins": [{"local": true}], "grants": [{"plugin": "os", "commands": ["hostnam"]}]})",
       "defines no hostnam"},
      {R"({"origins": [{"local": true}], "grants": [{"plugin": "nope", "commands": ["x"]}]})", "has no manifest"},
      {R"({"origins": [], "grants": []})", "origins is empty"},
      {R"({"origins": [{"remote": 5}], "grants": []})", "every origin"},
      {R"({"origins": [{"local": true}], "grants": [{"plugin": "os", "commands": ["locale"], "scopes": {"locale": 9}}]})",
       "names no command scope"},
      {R"({"origins": [{"local": true}], "grants": [], "commandScopes": {"1": {"allow": []}}})", "used by no grant"},
      {R"({"origins": [{"local": true}], "grants": [], "commandScopes": {"0": {"allow": []}}})", "counted from 1"},
      {R"({"origins": [{"local": true}], "grants": [], "pluginScopes": {"fs": {"allow": "@missing"}}})",
       "unknown pattern list"},
  };
  for (const auto& [grants, message] : cases) {
    auto table = resolve_permissions(json::parse(grants), manifests(), {});
    ASSERT_FALSE(table.has_value()) << grants;
    EXPECT_NE(table.error().find(message), std::string::npos) << table.error();
  }
}

TEST(LoadAppConfig, UnknownWindowSettingsAndBadValuesAreErrors) {
  const json base = json::parse(R"({
      "productName": "P", "version": "1.0.0", "identifier": "i", "description": "d",
      "package": {"name": "p", "authors": "a"},
      "build": {"devUrl": "https://dev.test/", "frontendDist": "out"},
      "app": {"windows": [{"label": "main"}]},
      "bundle": {"macOS": {"minimumSystemVersion": "10.13"}, "iOS": {"minimumSystemVersion": "14.0"}}})");
  // The base must load first; otherwise the cases below would be refused whatever they changed.
  ASSERT_TRUE(load_app_config(base, {}).has_value());

  const std::pair<const char*, json> cases[] = {
      {"/app/windows/0/widht", 100},
      {"/app/windows/0/width", "100"},
      {"/app/windows/0/center", 1},
      {"/version", "1.0"},
      {"/build/devUrl", "http://dev.test/"},
      {"/build/devUrl", "https://dev.test/path"},
      {"/build/devUrl", "https://user@dev.test/"},
  };
  for (const auto& [pointer, value] : cases) {
    // A fresh copy for each case, so one change doesn't carry over into the next.
    json app = base;
    // Assigning through the pointer replaces a member or creates a missing one, which is how the
    // misspelt "widht" gets into the window.
    app[json::json_pointer(pointer)] = value;
    EXPECT_FALSE(load_app_config(app, {}).has_value()) << pointer << " = " << value;
  }
}

}  // namespace
}  // namespace larkspan::tools
