// The floor the shell is measured against: a GTK window with one WebKit web view that serves the same
// embedded asset table at app://localhost and answers one script message handler with reply
// ("bare") at once with the string it was given. Nothing else: no bridge script, tray, plugins or
// threads.
//
//   larkspan_bare_webview [--size WIDTHxHEIGHT] [--title TEXT] [--page index.html]
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "appshell/asset_resolver.hpp"
#include "base/glib_handles.hpp"

namespace {

struct Options {
  int width = 1400;
  int height = 1000;
  std::string title = "bare";
  std::string page = "index.html";
};

// Arguments are read as name and value pairs from argv[1]; a last name without a value is dropped,
// and an unknown name is skipped together with its value. A repeated option keeps the last value.
Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--size") {
      // atoi stops at the first non-digit, so "800x600" gives width 800; the x is found at index 3
      // and height is read from "600". Without an x only the width changes and the height keeps
      // its default.
      options.width = std::atoi(value.c_str());
      auto x = value.find('x');
      if (x != std::string::npos) options.height = std::atoi(value.c_str() + x + 1);
    } else if (name == "--title") {
      options.title = value;
    } else if (name == "--page") {
      options.page = value;
    }
  }
  return options;
}

void fail_request(WebKitURISchemeRequest* request, const char* text) {
  larkspan::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  // The pointer registered in main, where the table is static, so it is valid for every request.
  const auto& table = *static_cast<const appshell::AssetTable*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw ? raw : "";
  // Cuts off a query or fragment before the lookup: "/index.html?v=1" becomes "/index.html". With
  // neither present, find_first_of gives npos and the whole path is kept.
  path = path.substr(0, path.find_first_of("?#"));
  const appshell::AssetEntry* entry = appshell::resolve_asset(table, path);
  if (!entry) return fail_request(request, "not found");
  auto bytes = appshell::try_decompress_blob(table.blobs[entry->blob]);
  if (!bytes) return fail_request(request, "broken asset");

  // The bytes must outlive this function, because WebKit reads the stream after it returns. The
  // vector is moved to the heap and its ownership goes to the GBytes, whose free function deletes
  // the vector once the last reference, including the stream's, is gone.
  auto* owned = new std::vector<uint8_t>(std::move(*bytes));
  larkspan::GBytesPtr body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned));
  auto stream = larkspan::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto response =
      larkspan::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              std::string(appshell::content_type_for(entry->path)).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The reply is given before returning, so no reference to it has to be kept; TRUE tells WebKit
// that the message was handled.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = read_options(argc, argv);
  gtk_init(&argc, &argv);
  // Static because the scheme handler keeps a bare pointer to it.
  static const appshell::AssetTable table = appshell::embedded_assets();

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The same origin properties as the shell's, so the page takes the same paths.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  // Registered before the view loads anything, since the first page already comes through this
  // scheme.
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, const_cast<appshell::AssetTable*>(&table),
                                         nullptr);

  auto content = larkspan::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "bare", nullptr);
  // The detail after "::" must equal the name registered on the line above, or the signal never
  // reaches on_message.
  g_signal_connect(content.get(), "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The context and the content manager can only be given while the view is being constructed,
  // hence g_object_new with properties.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), nullptr));
  // The view holds its own reference to the manager by now, so ours can go.
  content.reset();
  gtk_container_add(GTK_CONTAINER(window), view);
  std::string url = "app://localhost/" + options.page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
