// The desktop tray for real: an indicator item under a virtual display and a private session bus,
// read and clicked through its exported menu the way a panel would.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "appshell/runtime.hpp"
#include "appshell/tray.hpp"
#include "base/glib_handles.hpp"

namespace appshell {
namespace {

using larkspan::GObjectPtr;
using larkspan::GVariantPtr;
using ::testing::ElementsAre;

// Tells the two runs of this binary apart: without it the test only starts itself again, with it
// the tray is exercised.
constexpr const char* kLiveFlag = "LARKSPAN_GTK_TRAY_LIVE";
// The last part is the indicator's id, "larkspan-" plus the tray id "main", with the dash turned
// into an underscore because D-Bus paths allow none.
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/larkspan_main";
constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/larkspan_main/Menu";

// The id is the one the exported menu gives the item, which click sends back; it is not the item
// id given in Menu.
struct Entry {
  int id;
  std::string label;
};

// A second connection to the session bus, standing in for the panel.
class Panel {
 public:
  // Opens a connection of its own instead of the process's shared one, so the calls travel over
  // the bus as a panel's would. MESSAGE_BUS_CONNECTION makes GLib say Hello to the bus, which must
  // happen before other calls are accepted.
  explicit Panel(std::string owner) : m_owner(std::move(owner)) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    m_bus.reset(
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr));
  }

  // Asks for the layout below the root item 0, at full depth (-1) and with no filter on
  // properties. The call blocks for up to 5 seconds while the main loop answers it, so it must not
  // be made on the main thread. A failed call gives an empty list, which wait_for_labels treats as
  // not ready yet.
  std::vector<Entry> entries() {
    std::vector<Entry> out;
    // (u(ia{sv}av)): the revision, then the root item, whose children are the entries.
    GVariantPtr reply(g_dbus_connection_call_sync(m_bus.get(), m_owner.c_str(), kMenuPath, "com.canonical.dbusmenu",
                                                  "GetLayout",
                                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (!reply) return out;
    // Child 1 skips the revision; in the root item, child 2 is the array of children after the id
    // and the properties.
    GVariantPtr layout(g_variant_get_child_value(reply.get(), 1));
    GVariantPtr children(g_variant_get_child_value(layout.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      // The array holds variants, so each child has to be unboxed before its tuple can be read.
      GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
      GVariantPtr child(g_variant_get_variant(boxed.get()));  // (ia{sv}av)
      gint32 id = 0;
      g_variant_get_child(child.get(), 0, "i", &id);
      GVariantPtr props(g_variant_get_child_value(child.get(), 1));
      const gchar* label = nullptr;
      // An item without a label is left out. The "&s" format lends a pointer into props, so the
      // text is copied into the Entry while props is alive.
      if (g_variant_lookup(props.get(), "label", "&s", &label)) out.push_back({id, label});
    }
    return out;
  }

  // Polls until the exported menu shows `labels` (the menu is re-exported asynchronously).
  std::vector<Entry> wait_for_labels(const std::vector<std::string>& labels) {
    std::vector<Entry> now;
    // 200 attempts 25 ms apart give the menu about 5 seconds, plus the time of the calls. When
    // they run out, the last state seen is returned, so the failed expectation shows what was
    // really there.
    for (int attempt = 0; attempt < 200; ++attempt) {
      now = entries();
      std::vector<std::string> seen;
      for (const auto& entry : now) seen.push_back(entry.label);
      if (seen == labels) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return now;
  }

  // The arguments are the item, the event's name, its data and a timestamp. The reply is not
  // looked at: whether the click arrived shows in what the menu handler records.
  void click(int id) {
    GVariantPtr reply(g_dbus_connection_call_sync(m_bus.get(), m_owner.c_str(), kMenuPath, "com.canonical.dbusmenu",
                                                  "Event",
                                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  }

  // Gives an empty string both when the call fails and when the property is not a string.
  std::string icon_property(const char* name) {
    GVariantPtr reply(g_dbus_connection_call_sync(m_bus.get(), m_owner.c_str(), kItemPath,
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (!reply) return "";
    GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));  // (v)
    GVariantPtr value(g_variant_get_variant(boxed.get()));
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr) : "";
  }

 private:
  std::string m_owner;
  GObjectPtr<GDBusConnection> m_bus;
};

std::vector<std::string> labels_of(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.label);
  return out;
}

// Runs the live half of this test under a virtual display and a private session bus.
TEST(GtkTray, ExportsItsMenuRelabelsItAndReportsClicks) {
  if (!std::getenv(kLiveFlag)) {
    // The resolved link names this very binary whatever the working directory is; the quotes
    // around it in the command let the path contain spaces.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command = "xvfb-run -a dbus-run-session -- env " + std::string(kLiveFlag) + "=1 NO_AT_BRIDGE=1 '" +
                          self + "' --gtest_filter=GtkTray.* 2>&1";
    // std::system returns a wait status, not an exit code, so it has to be taken apart, and
    // WEXITSTATUS means something only after a normal exit.
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 0) << command;
    return;
  }

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Work for the main thread goes through the default GLib context, as in the program.
  auto runtime = make_gtk_runtime(PoolSizes{.workers = 1, .blocking_threads = 1, .blocking_queue = 8});
  auto host = make_gtk_tray_host(*runtime);
  std::mutex mutex;
  std::vector<std::string> chosen;
  larkspan::GHandle<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));

  TrayOptions options;
  options.id = "main";
  // 2 x 2 pixels of 4 bytes are 16 bytes, the size the tray demands before it writes the icon
  // file.
  options.icon = Icon{2, 2, std::vector<uint8_t>(16, 0x80)};
  options.menu = Menu{{{"show", "Show Window"}, {"quit", "Quit"}}};
  options.on_menu_event = [&](const std::string& id) {
    EXPECT_TRUE(runtime->on_main_thread());
    std::lock_guard lock(mutex);
    chosen.push_back(id);
  };
  auto tray = host->create(std::move(options));
  ASSERT_TRUE(tray.has_value()) << tray.error();
  ASSERT_EQ(host->tray_by_id("main"), *tray);

  // The process's shared session connection, on which the indicator exports its item; its unique
  // name is the address the panel calls.
  auto own = larkspan::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  std::string owner = g_dbus_connection_get_unique_name(own.get());

  std::vector<std::string> before, after, icon_name_and_path;
  // The panel needs a thread of its own: its calls block until the main loop, run below, has
  // answered them.
  std::thread panel_thread([&] {
    Panel panel(owner);
    before = labels_of(panel.wait_for_labels({"Show Window", "Quit"}));
    icon_name_and_path = {panel.icon_property("IconName"), panel.icon_property("IconThemePath")};
    // From a thread other than the main one, as the shell-locale command does.
    EXPECT_TRUE((*tray)->set_menu(Menu{{{"show", "Afficher la fenetre"}, {"quit", "Quitter"}}}).has_value());
    // Read again after the relabelling, so that the click uses an id from the present menu.
    auto entries = panel.wait_for_labels({"Afficher la fenetre", "Quitter"});
    after = labels_of(entries);
    // With an entry missing, the click is skipped and the expectations below report it, rather
    // than an index past the end being read.
    if (entries.size() == 2) panel.click(entries[1].id);
    // Posted to the main thread so that it can only run once the loop does. The bare pointer stays
    // valid because the thread is joined before loop goes out of scope.
    runtime->post_to_main([loop = loop.get()] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop.get());
  panel_thread.join();
  // The click is delivered on the main loop; let it drain.
  for (int i = 0; i < 100 && chosen.empty(); ++i) {
    // FALSE returns at once when nothing is pending, so the wait is bounded by 100 rounds of 10
    // ms, about a second.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  EXPECT_THAT(before, ElementsAre("Show Window", "Quit"));
  EXPECT_THAT(after, ElementsAre("Afficher la fenetre", "Quitter"));
  EXPECT_THAT((*tray)->menu().items.size(), 2u);
  EXPECT_EQ((*tray)->menu().items[0].label, "Afficher la fenetre");
  EXPECT_THAT(chosen, ElementsAre("quit"));
  ASSERT_EQ(icon_name_and_path.size(), 2u);
  // The icon's name is its file's stem and the theme path is its folder, so joining them with
  // ".png" must lead to the file written for the tray.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(icon_name_and_path[1]) / (icon_name_and_path[0] + ".png")))
      << icon_name_and_path[0] << " in " << icon_name_and_path[1];
  // The id "main" is still taken, so this is refused before a second indicator is made.
  EXPECT_FALSE(host->create(TrayOptions{"main", {}, {}, {}}).has_value());
}

}  // namespace
}  // namespace appshell
