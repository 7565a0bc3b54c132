// The application's GTK windows and the GTK run of the application.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <utility>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "appshell/desktop.hpp"
#include "appshell/gtk_app.hpp"
#include "appshell/gtk_window.hpp"
#include "appshell/painting.hpp"
#include "appshell/shell_app.hpp"
#include "appshell/tray.hpp"
#include "appshell/tray_folders.hpp"
#include "appshell/webkit_webview.hpp"
#include "base/glib_handles.hpp"

namespace appshell {

namespace {

// How long the quit waits for the pools' work to end once its waits were ended: a start of the daemon
// notices in one poll, a call in one wake-up; only something stuck outside them takes this long.
constexpr std::chrono::milliseconds kQuitDrain{1000};

// A window as commands see it; every GTK call is handed to the main thread.
class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(std::string label, GtkWindow* window, Runtime& runtime)
      : m_label(std::move(label)), m_window(window), m_runtime(runtime) {}

  std::string label() const override { return m_label; }
  void show() override {
    with_window([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  void unminimize() override {
    with_window([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  void set_focus() override {
    // Focus only: a hidden or minimised window stays as it is. A window manager answers a focus request
    // for a minimised window by restoring it, so none is made then.
    with_window([](GtkWindow* w) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      if (!gtk_widget_get_visible(GTK_WIDGET(w)) || !gdk) return;
      if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) return;
      gdk_window_focus(gdk, GDK_CURRENT_TIME);
    });
  }

 private:
  template <class Fn>
  void with_window(Fn fn) {
    m_runtime.post_to_main([this, fn] {
      if (GtkWindow* window = m_window.get()) fn(window);
    });
  }

  std::string m_label;
  larkspan::GWeakPtr<GtkWindow> m_window;  // the window is GTK's; it may be closed first
  Runtime& m_runtime;
};

struct GtkRun {
  ShellApp& app;
  WebViews& views;
  GtkRunOptions& options;
};

struct WindowClosing {
  GtkRun* run;
  std::string label;
  bool asked = false;  // the page was asked to end what it holds; the window goes when it has
};

// The user closes the window: the page first ends what it holds (within a bounded moment), then the
// window goes. The toolkit's default handler would destroy it at once.
gboolean on_window_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* closing = static_cast<WindowClosing*>(data);
  if (std::exchange(closing->asked, true)) return TRUE;
  auto window = std::make_shared<larkspan::GWeakPtr<GtkWidget>>(widget);
  // `closing` is freed with the window, possibly within this call: nothing touches it afterwards.
  closing->run->views.before_close(closing->label, [window] {
    if (GtkWidget* w = window->get()) gtk_widget_destroy(w);
  });
  return TRUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* closing = static_cast<WindowClosing*>(data);
  closing->run->views.forget(closing->label);
  closing->run->app.remove_window(closing->label);
  // As in any shell: the application ends with its last window.
  if (closing->run->app.window_count() == 0) closing->run->app.exit(0);
  delete closing;
}

// The window manager's functions a window offers. GDK_FUNC_ALL with other bits set means "all but those".
GdkWMFunction window_functions(const WindowConfig& config) {
  int removed = (config.maximizable ? 0 : GDK_FUNC_MAXIMIZE) | (config.minimizable ? 0 : GDK_FUNC_MINIMIZE) |
                (config.closable ? 0 : GDK_FUNC_CLOSE);
  return static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed);
}

void on_window_realized(GtkWidget* widget, gpointer data) {
  auto functions = static_cast<GdkWMFunction>(GPOINTER_TO_INT(data));
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_set_functions(gdk, functions);
}

void create_window(GtkRun& run, const WindowConfig& config) {
  GtkWindow* window = new_configured_window(config, run.views.create(config));
  run.app.add_window(std::make_shared<GtkShellWindow>(config.label, window, run.app.runtime()));
  auto* closing = new WindowClosing{&run, config.label};
  g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), closing);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), closing);
  show_configured_window(window, config);
}

gboolean on_loop_ready(gpointer data) {
  auto* run = static_cast<GtkRun*>(data);
  for (const auto& config : run->app.context().config.windows)
    if (config.create) create_window(*run, config);
  if (auto done = run->app.run_setup(); !done) {
    std::string text = "Failed to setup app: " + done.error();
    if (run->options.on_setup_failed) run->options.on_setup_failed(text);
    std::cerr << text << std::endl;
    std::_Exit(101);
  }
  return G_SOURCE_REMOVE;
}

// The engine's caret blinks as long as a field has the focus, and every blink repaints the page in
// software. GTK's own text fields stop blinking after `gtk-cursor-blink-timeout` without input; the
// engine does not, so the windows do it for it: after that time without a key or a click the blink is
// turned off, and the next key or click turns it on again. One timer at most, and none while resting.
struct CaretRest {
  bool managed = false;  // only a blink the desktop has on is managed
  bool resting = false;
  guint timer = 0;
  gint64 last_input = 0;
};

CaretRest& caret_rest() {
  static CaretRest rest;
  return rest;
}

gint64 blink_timeout_us() {
  int seconds = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-timeout", &seconds, nullptr);
  return static_cast<gint64>(seconds > 0 ? seconds : 10) * G_USEC_PER_SEC;
}

gboolean on_caret_rest_due(gpointer) {
  CaretRest& rest = caret_rest();
  rest.timer = 0;
  gint64 idle = g_get_monotonic_time() - rest.last_input;
  if (gint64 left = blink_timeout_us() - idle; left > 0) {
    rest.timer = g_timeout_add(static_cast<guint>(left / 1000 + 1), on_caret_rest_due, nullptr);
    return G_SOURCE_REMOVE;
  }
  rest.resting = true;
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer) {
  CaretRest& rest = caret_rest();
  if (!rest.managed) return FALSE;
  rest.last_input = g_get_monotonic_time();
  if (std::exchange(rest.resting, false)) g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, nullptr);
  // The timer is not moved on every key: when it comes due early it waits for the time that is left.
  if (!rest.timer)
    rest.timer = g_timeout_add(static_cast<guint>(blink_timeout_us() / 1000), on_caret_rest_due, nullptr);
  return FALSE;
}

void rest_caret_when_idle(GtkWidget* window, GtkWidget* content) {
  CaretRest& rest = caret_rest();
  if (!rest.managed && !rest.resting) {
    gboolean blink = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blink, nullptr);
    rest.managed = blink;
  }
  if (!rest.managed) return;
  // Keys reach the window before its focus; a click is seen by the content before the engine takes it.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_user_input), nullptr);
  gtk_widget_add_events(content, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(content, "button-press-event", G_CALLBACK(on_user_input), nullptr);
  on_user_input(window, nullptr, nullptr);
}

}  // namespace

GtkWindow* new_configured_window(const WindowConfig& config, GtkWidget* content) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_role(window, config.label.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_width || config.min_height) {
    geometry.min_width = static_cast<int>(config.min_width.value_or(0));
    geometry.min_height = static_cast<int>(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_accept_focus(window, config.focusable);
  // A window that is not to take the focus when it opens must not take it when it is mapped either.
  gtk_window_set_focus_on_map(window, config.focus && config.focusable);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  if (config.x && config.y) gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (!config.maximizable || !config.minimizable || !config.closable) {
    // The functions belong to the GDK window, which exists once the window is realised.
    g_signal_connect(widget, "realize", G_CALLBACK(on_window_realized),
                     GINT_TO_POINTER(static_cast<int>(window_functions(config))));
  }
  if (config.transparent) {
    // Transparent only where the screen has an alpha channel to show through; opaque otherwise.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  gtk_container_add(GTK_CONTAINER(window), content);
  rest_caret_when_idle(widget, content);
  return window;
}

void show_configured_window(GtkWindow* window, const WindowConfig& config) {
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible) {
    gtk_widget_show_all(GTK_WIDGET(window));
    if (config.focus && config.focusable) gtk_window_present(window);
  }
}

bool automation_requested(const std::vector<std::string>& arguments) {
  if (const char* flag = std::getenv("LARKSPAN_AUTOMATION"); flag && std::string(flag) == "1") return true;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i] == "--automation") return true;
  return false;
}

std::expected<void, std::string> run_gtk(Context context, Builder builder, GtkRunOptions options) {
  // Before GTK (whose start makes threads of its own) and before the pools.
  choose_engine_environment();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  auto runtime = make_gtk_runtime();
  Runtime& loop = *runtime;
  std::string name = context.config.product_name;
  Backends backends{std::move(runtime), make_gtk_tray_host(loop), make_libnotify_notifier(name), make_desktop_opener()};
  ShellApp app(std::move(context), std::move(builder), std::move(backends));
  if (auto built = app.init_plugins(); !built) return std::unexpected(built.error());

  WebViews views(app, options.automation);
  GtkRun run{app, views, options};
  // Quitting (the tray's "quit", the last window gone) lets every page end what it holds first, within
  // one bounded moment; a second request meanwhile changes nothing.
  bool quitting = false;
  app.on_exit([&loop, &views, &quitting](int) {
    loop.post_to_main([&views, &quitting] {
      if (std::exchange(quitting, true)) return;
      views.before_close_all([] { gtk_main_quit(); });
    });
  });
  // The desktop session ending (or a service manager stopping the program, or Ctrl-C in its terminal) is a
  // quit like any other.
  for (int stop_signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(
        stop_signal,
        [](gpointer data) -> gboolean {
          static_cast<ShellApp*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        &app);
  }
  // Ahead of every other source, so the window "main" exists before a driver's session asks for it.
  g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, &run, nullptr);
  gtk_main();
  // The loop's end is the process's end. The pools' work may still be under way (a page's call waiting
  // for the daemon): its waits are ended, the pools stop, and the process ends without destroying the
  // statics and globals that such work uses (a crash in about half of such quits when they were).
  if (options.end_waits) options.end_waits();
  if (!app.stop_work(kQuitDrain)) spdlog::warn("work still under way after {} ms; quitting anyway", kQuitDrain.count());
  // The trays are never destroyed (see above): their icon files go here.
  remove_own_tray_folder();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  if (auto logger = spdlog::default_logger()) logger->flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(app.exit_code().value_or(0));
}

}  // namespace appshell
