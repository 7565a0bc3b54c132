// The window settings for real: windows built from a context under a virtual display, each setting read
// back from GTK, from the properties the X server holds for the window, and from its web view.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "appshell/gtk_window.hpp"
#include "appshell/testing/headless.hpp"
#include "appshell/runtime.hpp"
#include "appshell/shell_app.hpp"
#include "appshell/tray.hpp"
#include "appshell/webkit_webview.hpp"
#include "base/glib_handles.hpp"

namespace appshell {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Unset in an ordinary run, which makes the test start its own binary again with the flag set; the
// flag keeps that second process from starting a third.
constexpr const char* kLiveFlag = "LARKSPAN_GTK_WINDOW_LIVE";

// A property of the window as the X server holds it: atom lists as names, 32-bit items as numbers.
struct XProperty {
  // At most one of the two lists is filled, and both stay empty when the window lacks the
  // property.
  std::vector<std::string> atoms;
  std::vector<long> numbers;
};

// Callers must check the size before indexing, since a missing property and one of an unhandled
// format both come back empty.
XProperty x_property(GdkWindow* window, const char* name) {
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  larkspan::GHandle<guchar, g_free> data;
  XProperty property;
  // GDK_NONE accepts a property of whatever type, so the type found decides below how the bytes
  // are read; FALSE leaves the property on the window.
  if (!gdk_property_get(window, gdk_atom_intern(name, FALSE), GDK_NONE, 0, 1024, FALSE, &type, &format, &length,
                        larkspan::out(data)))
    return property;
  if (type == gdk_atom_intern_static_string("ATOM")) {
    // GDK turns the server's 32-bit atoms into pointer-sized GdkAtom values and counts length in
    // bytes: two atoms on a 64-bit system give 16, and 16 / 8 is 2.
    auto* atoms = reinterpret_cast<GdkAtom*>(data.get());
    for (size_t i = 0; i < static_cast<size_t>(length) / sizeof(GdkAtom); ++i)
      property.atoms.emplace_back(larkspan::GCharPtr(gdk_atom_name(atoms[i])).get());
  } else if (format == 32) {
    // Format 32 means C longs in memory, so the items are 8 bytes apart on a 64-bit system and
    // must not be read as 32-bit integers.
    auto* numbers = reinterpret_cast<long*>(data.get());
    property.numbers.assign(numbers, numbers + static_cast<size_t>(length) / sizeof(long));
  }
  return property;
}

// The product's own window: every setting at its default but sizes, centring and the https origin.
WindowConfig plain_window() {
  WindowConfig w;
  w.label = "plain";
  w.title = "Plain";
  // Smaller than the 1920 by 1080 virtual screen, so centring gives a position that differs from
  // the origin: 260 and 40.
  w.width = 1400;
  w.height = 1000;
  w.min_width = 375;
  w.min_height = 667;
  w.center = true;
  return w;
}

// Every setting with a counterpart away from its default.
WindowConfig odd_window() {
  WindowConfig w;
  w.label = "odd";
  w.title = "Odd one";
  w.width = 500;
  w.height = 400;
  w.x = 30;
  w.y = 40;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = false;
  w.closable = false;
  w.focus = false;
  w.focusable = false;
  w.decorations = false;
  w.always_on_top = true;
  w.visible_on_all_workspaces = true;
  w.skip_taskbar = true;
  w.maximized = true;
  w.transparent = true;
  w.incognito = true;
  w.zoom_hotkeys_enabled = true;
  w.javascript_disabled = true;
  return w;
}

// Borrowed pointers, valid until the window is destroyed at the end of the test.
struct Built {
  GtkWindow* window;
  WebKitWebView* view;
};

// An identifier the installed WebKit does not list also answers false, so a renamed feature fails
// the expectation instead of passing unnoticed.
bool feature_enabled(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool enabled = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature))
      enabled = webkit_settings_get_feature_enabled(settings, feature);
  }
  // The features belong to the list, so it is released only after the last one has been asked
  // about.
  webkit_feature_list_unref(features);
  return enabled;
}

void drain_events() {
  // Waits until the server has handled the requests sent so far, so that the events they caused
  // can be picked up by the loop, which itself never blocks.
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Ctrl+= sent to the view as the keyboard would; answers the zoom level afterwards.
double zoom_after_ctrl_equal(WebKitWebView* view) {
  larkspan::GHandle<GdkEvent, gdk_event_free> event(gdk_event_new(GDK_KEY_PRESS));
  // The event holds a reference to its window and drops it when freed.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
  event->key.keyval = GDK_KEY_equal;
  event->key.state = GDK_CONTROL_MASK;
  event->key.time = GDK_CURRENT_TIME;
  // A hand-made event has no device, while GTK expects one on input events, so the seat's keyboard
  // is filled in.
  gdk_event_set_device(event.get(), gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  // Delivered straight to the view, so it works without keyboard focus, which the odd window
  // refuses.
  gtk_widget_event(GTK_WIDGET(view), event.get());
  event.reset();
  drain_events();
  return webkit_web_view_get_zoom_level(view);
}

// Runs in two passes: the outer process only starts the inner one under a virtual display and
// judges its exit status, and the inner one builds the windows and checks them.
TEST(GtkWindow, AppliesTheSettingsOfItsContext) {
  if (!std::getenv(kLiveFlag)) {
    // Resolved here because inside the command the same link would name whichever process reads
    // it, not this test binary.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The screen size must match the 1920 and 1080 used in the centring checks below. The filter
    // keeps the second process to this suite.
    std::string command = "xvfb-run -a -s '-screen 0 1920x1080x24' env " + std::string(kLiveFlag) +
                          "=1 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 '" + self +
                          "' --gtest_filter=GtkWindow.* 2>&1";
    // The result is a wait status, not an exit code, so it has to be tested with WIFEXITED before
    // it is unpacked. A missing xvfb-run shows up as a non-zero code from the shell and fails the
    // test.
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 0) << command;
    return;
  }

  // The web views keep their data below a home of their own (set before GLib reads the folders once).
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("larkspan-window-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  Context context;
  context.config.product_name = "Probe";
  WindowConfig hidden;
  hidden.label = "hidden";
  hidden.visible = false;
  context.config.windows = {plain_window(), odd_window(), hidden};
  auto runtime = make_gtk_runtime(PoolSizes{.workers = 1, .blocking_threads = 1, .blocking_queue = 8});
  Backends backends{std::move(runtime), std::make_unique<HeadlessTrayHost>(), std::make_unique<HeadlessNotifier>(),
                    std::make_unique<HeadlessOpener>()};
  ShellApp app(context, Builder{}, std::move(backends));
  WebViews views(app, false);

  std::map<std::string, Built> built;
  for (const WindowConfig& config : app.context().config.windows) {
    auto* view = WEBKIT_WEB_VIEW(views.create(config));
    GtkWindow* window = new_configured_window(config, GTK_WIDGET(view));
    // Called for the hidden window too; the check near the end expects it to stay invisible.
    show_configured_window(window, config);
    built[config.label] = Built{window, view};
  }
  // Mapping and property changes have to reach the server before the checks read them back.
  drain_events();

  // The product's own window: centred at its size, no smaller than its minimum, everything else at its default.
  {
    auto [window, view] = built.at("plain");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    ASSERT_NE(gdk, nullptr);
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_origin(gdk, &x, &y);
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1400);
    EXPECT_EQ(height, 1000);
    // (1920 - 1400) / 2 is 260, and below it (1080 - 1000) / 2 is 40.
    EXPECT_EQ(x, (1920 - 1400) / 2);
    EXPECT_EQ(y, (1080 - 1000) / 2);
    auto size_hints = x_property(gdk, "WM_NORMAL_HINTS").numbers;
    // The size hints start with flags, followed by the old position and size; items 5 and 6 are
    // the minimum width and height, 7 and 8 the maximum, hence at least nine.
    ASSERT_GE(size_hints.size(), 9u);
    EXPECT_EQ(size_hints[0] & 16, 16) << "minimum size given";
    EXPECT_EQ(size_hints[5], 375);
    EXPECT_EQ(size_hints[6], 667);
    EXPECT_STREQ(gtk_window_get_title(window), "Plain");
    EXPECT_STREQ(gtk_window_get_role(window), "plain");
    EXPECT_TRUE(gtk_window_get_resizable(window));
    EXPECT_TRUE(gtk_window_get_decorated(window));
    EXPECT_TRUE(gtk_window_get_deletable(window));
    EXPECT_TRUE(gtk_window_get_accept_focus(window));
    EXPECT_TRUE(gtk_window_get_focus_on_map(window));
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    auto motif = x_property(gdk, "_MOTIF_WM_HINTS").numbers;
    // A missing property or an unset functions bit means no restriction. The empty test comes
    // first because the others index into the list.
    EXPECT_TRUE(motif.empty() || (motif[0] & 1) == 0 || motif[1] == GDK_FUNC_ALL) << "every window function";
    auto state = x_property(gdk, "_NET_WM_STATE").atoms;
    for (const char* off : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                            "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_FULLSCREEN"})
      EXPECT_THAT(state, Not(Contains(std::string(off))));
    EXPECT_FALSE(webkit_web_view_is_ephemeral(view));
    EXPECT_TRUE(webkit_settings_get_enable_javascript(webkit_web_view_get_settings(view)));
    EXPECT_TRUE(feature_enabled(webkit_web_view_get_settings(view), "UseDamagingInformationForCompositing"))
        << "frames composite only what changed";
    // Starts with alpha 0, so the 1.0 expected below can only come from the view.
    GdkRGBA background{};
    webkit_web_view_get_background_color(view, &background);
    EXPECT_EQ(background.alpha, 1.0);
    EXPECT_EQ(zoom_after_ctrl_equal(view), 1.0) << "no zoom hotkeys";
  }

  // Every setting away from its default reaches the window, the X server and the web view.
  {
    auto [window, view] = built.at("odd");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    ASSERT_NE(gdk, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), "Odd one");
    EXPECT_FALSE(gtk_window_get_resizable(window));
    EXPECT_FALSE(gtk_window_get_decorated(window));
    EXPECT_FALSE(gtk_window_get_deletable(window));
    EXPECT_FALSE(gtk_window_get_accept_focus(window));
    EXPECT_FALSE(gtk_window_get_focus_on_map(window));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));

    auto motif = x_property(gdk, "_MOTIF_WM_HINTS").numbers;
    ASSERT_GE(motif.size(), 3u);
    EXPECT_EQ(motif[0] & 3, 3) << "functions and decorations given";
    // With GDK_FUNC_ALL set, the other bits name the functions taken away rather than those
    // granted.
    EXPECT_EQ(motif[1], GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE)
        << "all functions but maximise, minimise and close";
    EXPECT_EQ(motif[2], 0) << "no decorations";

    // The command starts no window manager, so these states are what GTK itself wrote on the
    // window. A superset is enough because GTK may add further states.
    EXPECT_THAT(x_property(gdk, "_NET_WM_STATE").atoms,
                IsSupersetOf({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}));
    auto desktop = x_property(gdk, "_NET_WM_DESKTOP").numbers;
    ASSERT_EQ(desktop.size(), 1u);
    // Xlib may sign-extend the 32-bit item into a 64-bit long, so -1 and 0xFFFFFFFF are made equal
    // by keeping the low 32 bits.
    EXPECT_EQ(desktop[0] & 0xFFFFFFFF, 0xFFFFFFFF) << "on every workspace";
    auto hints = x_property(gdk, "WM_HINTS").numbers;
    ASSERT_GE(hints.size(), 2u);
    EXPECT_EQ(hints[0] & 1, 1) << "input hint given";
    EXPECT_EQ(hints[1], 0) << "takes no keyboard focus";
    auto size_hints = x_property(gdk, "WM_NORMAL_HINTS").numbers;
    ASSERT_GE(size_hints.size(), 9u);
    // Compared with each other rather than with 500 and 400: what counts is that the size is
    // fixed.
    EXPECT_EQ(size_hints[5], size_hints[7]) << "not resizable: minimum width is maximum width";
    EXPECT_EQ(size_hints[6], size_hints[8]);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    // The requested position holds although the window is marked maximised, since no window
    // manager is there to move it.
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);

    // A screen without an alpha visual gives null, and then there is nothing to compare.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
      EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(window)), rgba);
    }
    EXPECT_TRUE(gtk_widget_get_app_paintable(GTK_WIDGET(window)));
    // Starts opaque, the reverse of the plain window's check, so an alpha of 0 must have been
    // written by the call.
    GdkRGBA background{1, 1, 1, 1};
    webkit_web_view_get_background_color(view, &background);
    EXPECT_EQ(background.alpha, 0.0);
    EXPECT_TRUE(webkit_web_view_is_ephemeral(view));
    EXPECT_FALSE(webkit_settings_get_enable_javascript(webkit_web_view_get_settings(view)));
    // Each press adds 0.2 to the current level, so the second one goes from 1.2 to 1.4 and shows
    // that the steps add up.
    EXPECT_DOUBLE_EQ(zoom_after_ctrl_equal(view), 1.2);
    EXPECT_DOUBLE_EQ(zoom_after_ctrl_equal(view), 1.4);
  }

  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(built.at("hidden").window)));

  // Each label is forgotten while its view still exists, and only then is the window destroyed.
  // The pointers in built dangle afterwards.
  for (auto& [label, b] : built) {
    views.forget(label);
    gtk_widget_destroy(GTK_WIDGET(b.window));
  }
  drain_events();
  // The engine's network process may still write its last files (the cookies) for a moment after the
  // views are gone, which fails a single removal with "Directory not empty": removed until it holds still.
  std::error_code removed;
  // Gives up after 100 tries of 50 ms, about five seconds. The error_code overload reports a
  // failure instead of throwing, and the last one is what the final check shows.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::remove_all(home, removed);
    if (!removed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(removed) << removed.message();
}

}  // namespace
}  // namespace appshell
