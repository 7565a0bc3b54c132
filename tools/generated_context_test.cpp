// The context compiled into this build.
#include <gtest/gtest.h>

#include "appshell/context.hpp"
#include "context_config.hpp"

namespace appshell {
namespace {

// Built on first use and then shared by the tests that read it. The asset table is empty because
// those tests look only at configuration, manifests and permissions.
const Context& context() {
  static const Context c = generated_context(AssetTable{});
  return c;
}

TEST(GeneratedContext, Identity) {
  const AppConfig& c = context().config;
  EXPECT_EQ(c.product_name, "Larkspan");
  EXPECT_EQ(c.version, "0.0.16");
  // Ties the literal above to the version the build defines, so a version bump has to update both
  // this test and the parsed numbers below.
  EXPECT_EQ(c.version, LARKSPAN_VERSION);
  EXPECT_EQ(c.identifier, "com.quelvarin.larkspan");
  EXPECT_EQ(c.description, "Larkspan - Task Execution Companion");
  const PackageInfo& p = context().package;
  EXPECT_EQ(p.name, "larkspan");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 0u);
  EXPECT_EQ(p.version.patch, 16u);
  EXPECT_EQ(p.version.pre, "");
  EXPECT_EQ(p.version.build, "");
  EXPECT_FALSE(p.authors.empty());
  EXPECT_EQ(p.description, c.description);
}

TEST(GeneratedContext, TheMainWindow) {
  // Stops the test here if the count is wrong, since front() on an empty list is undefined.
  ASSERT_EQ(context().config.windows.size(), 1u);
  const WindowConfig& w = context().config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Larkspan - Task Execution Companion");
  EXPECT_EQ(w.width, 1400);
  EXPECT_EQ(w.height, 1000);
  EXPECT_EQ(w.min_width, 375);
  EXPECT_EQ(w.min_height, 667);
  // These are optional values, so the check is that none is set; even a position of 0 would count
  // as set and fail.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.use_https_scheme);
  for (bool on : {w.resizable, w.maximizable, w.minimizable, w.closable, w.focus, w.focusable, w.visible, w.decorations,
                  w.shadow, w.drag_drop_enabled, w.allow_link_preview})
    EXPECT_TRUE(on);
  for (bool off : {w.fullscreen, w.maximized, w.transparent, w.always_on_top, w.always_on_bottom,
                   w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.incognito,
                   w.zoom_hotkeys_enabled, w.browser_extensions_enabled, w.javascript_disabled})
    EXPECT_FALSE(off);
}

TEST(GeneratedContext, SecurityBuildBundleAndPlugins) {
  const AppConfig& c = context().config;
  EXPECT_FALSE(c.csp.has_value());
  EXPECT_EQ(c.asset_protocol_scope, (std::vector<std::string>{"$APPDATA/**", "$RESOURCE/**"}));
  EXPECT_TRUE(c.with_global_bridge);
  // Only the ends of the URL and of the path below are checked, which leaves the middle free to
  // differ between builds.
  EXPECT_TRUE(c.dev_url.starts_with("https://"));
  EXPECT_TRUE(c.dev_url.ends_with("/"));
  EXPECT_TRUE(c.frontend_dist.ends_with("out"));
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.macos_minimum_system_version, "10.13");
  EXPECT_EQ(c.ios_minimum_system_version, "14.0");

  ASSERT_EQ(c.plugins.size(), 3u);
  // Both sides are parsed JSON, so key order and spacing in the configuration do not matter, while
  // array order does.
  EXPECT_EQ(c.plugins.at("deep-link"),
            nlohmann::json::parse(R"({"desktop":{"schemes":["larkspan"]},"mobile":[{"scheme":["larkspan"]}]})"));
  EXPECT_EQ(c.plugins.at("fs"), nlohmann::json::parse(R"({"requireLiteralLeadingDot":false})"));
  EXPECT_EQ(c.plugins.at("shell"), nlohmann::json::parse(R"({"open":true})"));
}

TEST(GeneratedContext, DefaultWindowIconIs32x32Rgba) {
  const Icon& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels at four bytes each make 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Not a blank image: some pixel is visible.
  bool visible = false;
  // Alpha is the fourth byte of each pixel, so the scan visits bytes 3, 7, 11 and so on.
  for (size_t i = 3; i < icon.rgba.size(); i += 4) visible = visible || icon.rgba[i] != 0;
  EXPECT_TRUE(visible);
}

TEST(GeneratedContext, OwnPluginManifests) {
  // Returns a pointer into the shared static context, which stays valid after the lambda returns,
  // or null when no manifest has that name.
  auto find = [](std::string_view name) -> const PluginManifest* {
    for (const auto& m : context().manifests)
      if (m.plugin == name) return &m;
    return nullptr;
  };
  // The order of the commands matters, because the permissions are compared by position.
  const std::pair<std::string, std::vector<std::string>> own[] = {
      {"calendar-mirror", {"get_permission_status", "request_permission", "sync_snapshot"}},
      {"mobile-auth", {"sign_in_with_apple", "sign_in_with_google", "clear_google_credential_state"}},
  };
  for (const auto& [plugin, commands] : own) {
    const PluginManifest* m = find(plugin);
    ASSERT_NE(m, nullptr) << plugin;
    std::vector<PermissionDefinition> expected;
    std::vector<std::string> defaults;
    // Each command yields an allow and a deny permission, in that order, and only the allow one
    // joins the defaults. For example, sync_snapshot gives allow-sync-snapshot and
    // deny-sync-snapshot, while the command inside keeps its underscore. Three commands therefore
    // make six permissions.
    for (const auto& command : commands) {
      std::string kebab = command;
      std::replace(kebab.begin(), kebab.end(), '_', '-');
      expected.push_back({"allow-" + kebab, "", {command}, {}});
      expected.push_back({"deny-" + kebab, "", {}, {command}});
      defaults.push_back("allow-" + kebab);
    }
    // Equal sizes keep the indexing below within both lists.
    ASSERT_EQ(m->permissions.size(), expected.size()) << plugin;
    for (size_t i = 0; i < expected.size(); ++i) {
      // Descriptions are not compared; the expected ones are left empty as placeholders.
      EXPECT_EQ(m->permissions[i].identifier, expected[i].identifier);
      EXPECT_EQ(m->permissions[i].allow_commands, expected[i].allow_commands);
      EXPECT_EQ(m->permissions[i].deny_commands, expected[i].deny_commands);
    }
    ASSERT_EQ(m->sets.size(), 1u);
    EXPECT_EQ(m->sets[0].identifier, "default");
    EXPECT_EQ(m->sets[0].permissions, defaults);
  }
  // Every registered plugin has a manifest.
  for (const char* plugin :
       {"opener", "shell", "fs", "notification", "dialog", "process", "os", "http", "deep-link", "single-instance"})
    EXPECT_NE(find(plugin), nullptr) << plugin;
}

// What the build compiled in is what config/ says, read again here with the build's own settings: nothing
// is lost or changed between the generator's records and the tables the program starts from.
TEST(GeneratedContext, HoldsExactlyWhatTheConfigurationSays) {
  // These must match the values passed to the generator, or the two readings of the configuration
  // would differ for reasons unrelated to the tables.
  const larkspan::tools::Settings settings = {
      {"LARKSPAN_DEV_LAN_ADDRESS_1", LARKSPAN_DEV_LAN_ADDRESS_1},
      {"LARKSPAN_DEV_LAN_ADDRESS_2", LARKSPAN_DEV_LAN_ADDRESS_2},
      {"LARKSPAN_DEV_WEB_HOST", LARKSPAN_DEV_WEB_HOST},
      {"LARKSPAN_PROD_WEB_HOST", LARKSPAN_PROD_WEB_HOST},
      {"LARKSPAN_DEV_API_HOST", LARKSPAN_DEV_API_HOST},
      {"LARKSPAN_PROD_API_HOST", LARKSPAN_PROD_API_HOST},
      {"LARKSPAN_FRONTEND_DIST", LARKSPAN_FRONTEND_DIST},
  };
  auto data = larkspan::tools::load_context_data(LARKSPAN_SOURCE_DIR "/config", settings);
  ASSERT_TRUE(data.has_value()) << data.error();
  // The icon is loaded separately, as the generator does, because it is added to the record only
  // after the configuration is loaded. The size must be the same 32.
  auto icon = larkspan::tools::load_icon_rgba(LARKSPAN_WINDOW_ICON, 32);
  ASSERT_TRUE(icon.has_value()) << icon.error();

  const Context& c = context();
  ASSERT_EQ(c.config.windows.size(), data->config.windows.size());
  // Windows are compared one at a time first, so that a failure names the window; the whole-config
  // comparison below covers the remaining fields.
  for (size_t i = 0; i < c.config.windows.size(); ++i)
    EXPECT_TRUE(c.config.windows[i] == data->config.windows[i]) << "window " << data->config.windows[i].label;
  EXPECT_TRUE(c.config == data->config);
  EXPECT_TRUE(c.package == data->package);
  EXPECT_TRUE(c.default_window_icon == *icon);
  ASSERT_EQ(c.manifests.size(), data->manifests.size());
  for (size_t i = 0; i < c.manifests.size(); ++i)
    EXPECT_TRUE(c.manifests[i] == data->manifests[i]) << "manifest of " << data->manifests[i].plugin;
  // Allowed and denied entries pass through a shared pool and index runs in the generated tables,
  // so equality here shows that each key got its own entries back, in order.
  EXPECT_TRUE(c.permissions.allowed == data->permissions.allowed);
  EXPECT_TRUE(c.permissions.denied == data->permissions.denied);
  EXPECT_TRUE(c.permissions.command_scopes == data->permissions.command_scopes);
  EXPECT_TRUE(c.permissions.plugin_scopes == data->permissions.plugin_scopes);
  // Two empty maps would also compare equal, so this makes sure there were grants to compare.
  EXPECT_FALSE(c.permissions.allowed.empty());
}

// Builds its own context, since the shared one holds an empty asset table.
TEST(GeneratedContext, CarriesTheAssetsItIsGiven) {
  const AssetTable assets = embedded_assets();
  const Context c = generated_context(assets);
  // Comparing addresses rather than contents shows that the context refers to the given entries
  // and not to a copy.
  EXPECT_EQ(c.assets.entries.data(), assets.entries.data());
  EXPECT_EQ(c.assets.script_hashes, assets.script_hashes);
}

}  // namespace
}  // namespace appshell
