#include "appshell/webkit_webview.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "appshell/asset_resolver.hpp"
#include "appshell/bridge.hpp"
#include "base/glib_handles.hpp"
#include "base/url.hpp"
#include "appshell/bridge_script.hpp"
#include "appshell/events.hpp"
#include "appshell/local_assets.hpp"
#include "appshell/navigation_policy.hpp"
#include "appshell/shell_plugins.hpp"

namespace appshell {

namespace {

constexpr double kZoomStep = 0.2, kZoomMin = 0.2, kZoomMax = 10.0;
// How long a page may take to end what it holds (a session on the service, a stream) before its window
// goes anyway.
constexpr guint kCloseGraceMs = 2000;
// Runs the page's close handlers (registered through the bridge) and answers once they have settled.
constexpr std::string_view kClosingCall =
    "const shell = window.__LARKSPAN_INTERNALS__;\n"
    "if (shell && typeof shell.closing === \"function\") await shell.closing();\n"
    "return true;";

using larkspan::adopt;
using larkspan::GBytesPtr;
using larkspan::GCharPtr;
using larkspan::GErrorPtr;
using larkspan::GHandle;
using larkspan::GObjectPtr;
using larkspan::out;

using ReplyPtr = GHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using FilterPtr = GHandle<WebKitUserContentFilter, webkit_user_content_filter_unref>;

std::string current_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

bool trusted_page(WebKitWebView* view) {
  auto origin = origin_of(current_uri(view));
  return origin && is_trusted_origin(*origin);
}

// One request to let pages end what they hold: `then` runs once, on the main thread, when every page
// asked has answered or the grace period is over, whichever comes first. Nothing here waits: the
// answers and the deadline are event-loop sources.
struct Closing {
  std::function<void()> then;
  size_t waiting = 0;
  guint deadline = 0;
  GObjectPtr<GCancellable> cancel{g_cancellable_new()};

  void answered() {
    if (waiting > 0 && --waiting == 0) finish();
  }
  void finish() {
    if (!then) return;
    if (deadline) g_source_remove(std::exchange(deadline, 0));
    g_cancellable_cancel(cancel.get());  // pages still busy are not waited for
    std::exchange(then, nullptr)();
  }
};
using ClosingRef = std::shared_ptr<Closing>;

void closing_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClosingRef> closing(static_cast<ClosingRef*>(data));
  GErrorPtr error;
  auto value =
      adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
  if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
    spdlog::warn("page close handlers failed: {}", error->message);
  (*closing)->answered();
}

gboolean closing_deadline(gpointer data) {
  auto& closing = *static_cast<ClosingRef*>(data);
  spdlog::warn("pages took longer than {} ms to end what they hold; closing anyway", kCloseGraceMs);
  closing->deadline = 0;  // this source ends with the return below
  closing->finish();
  return G_SOURCE_REMOVE;
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Turns an engine feature on or off by its identifier; an engine that does not know it is left as it is.
void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

// One window's web view as the event hub sees it. Lives on the main thread; deliver() hops there.
class ViewSink final : public EventSink, public std::enable_shared_from_this<ViewSink> {
 public:
  ViewSink(std::string label, WebKitWebView* view, Runtime& runtime)
      : m_label(std::move(label)), m_view(view), m_runtime(runtime) {}

  std::string label() const override { return m_label; }

  void deliver(const Event& event) override {
    std::weak_ptr<ViewSink> self = shared_from_this();
    m_runtime.post_to_main([self, event] {
      if (auto sink = self.lock(); sink && sink->m_pending.offer(event)) sink->run(event);
    });
  }

  void load_changed(WebKitLoadEvent load_event) {
    if (load_event == WEBKIT_LOAD_STARTED) m_pending.load_started();
    if (load_event == WEBKIT_LOAD_COMMITTED)
      for (const auto& event : m_pending.load_committed()) run(event);
  }

 private:
  void run(const Event& event) {
    // Events belong to the app's own pages only.
    WebKitWebView* view = m_view.get();
    if (!view || !trusted_page(view)) return;
    std::string script = event_dispatch_script(event);
    // No completion: its result would be a script value of the engine's own, and the program holds
    // none (see on_message).
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  std::string m_label;
  larkspan::GWeakPtr<WebKitWebView> m_view;
  Runtime& m_runtime;
  PendingEvents m_pending;
};

struct ViewState {
  WebViews::Impl* owner = nullptr;
  std::string label;
  std::string secret;
  WebKitWebView* view = nullptr;
  std::shared_ptr<ViewSink> sink;
  bool closing = false;  // its window is going (or the program quits): its page is not loaded again
};

struct WebViews::Impl {
  ShellApp& app;
  bool automation;
  GObjectPtr<WebKitWebContext> context;
  PathVariables local_folders;
  std::map<std::string, std::unique_ptr<ViewState>> views;
  // The rule that keeps frames inside a page from loading local files, once compiled; until then the
  // local-file protocol answers nothing.
  GObjectPtr<WebKitUserContentFilterStore> filter_store;
  FilterPtr frame_filter;
  GObjectPtr<GCancellable> filter_cancel;

  Impl(ShellApp& shell, bool automation_mode) : app(shell), automation(automation_mode) {
    std::string data_dir = std::string(g_get_user_data_dir()) + "/larkspan/webview";
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/larkspan/webview";
    auto data = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                      cache_dir.c_str(), nullptr));
    webkit_website_data_manager_set_itp_enabled(data.get(), FALSE);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data.get());
    // The service's API is another site than the app origin, and its session cookie must be kept.
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
    std::string cookie_file = data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_web_context_register_uri_scheme(context.get(), "app", on_app_request, this, nullptr);
    local_folders = local_asset_folders(app.context().config.identifier);
    webkit_security_manager_register_uri_scheme_as_secure(security, kLocalAssetScheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalAssetScheme.data());
    webkit_web_context_register_uri_scheme(context.get(), kLocalAssetScheme.data(), on_local_asset_request, this,
                                           nullptr);
    prepare_frame_filter(cache_dir + "/content-filters");

    if (automation) {
      webkit_web_context_set_automation_allowed(context.get(), TRUE);
      g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  ~Impl() {
    if (filter_cancel) g_cancellable_cancel(filter_cancel.get());
  }

  // --- local files: who may ask ---

  // A request of the local-file protocol says nothing of the document that made it: an image, media or
  // style load carries neither Origin nor Referer, and the handler only sees the web view's page. So
  // the web process itself refuses every load of a local-file address made in a frame inside the page
  // (a sandboxed frame of the app's own document included); what reaches the handler comes from the
  // top document, whose origin the handler checks.
  static constexpr std::string_view kFrameRules =
      R"([{"trigger":{"url-filter":"^asset:","load-context":["child-frame"]},"action":{"type":"block"}}])";

  void prepare_frame_filter(const std::string& folder) {
    filter_store = adopt(webkit_user_content_filter_store_new(folder.c_str()));
    filter_cancel = adopt(g_cancellable_new());
    // Compiled once and kept on disk under a name that changes with the rules.
    const std::string id = "local-files-" + std::to_string(std::hash<std::string_view>{}(kFrameRules));
    struct Pending {
      Impl* self;
      std::string id;
    };
    auto* pending = new Pending{this, id};
    webkit_user_content_filter_store_load(
        filter_store.get(), id.c_str(), filter_cancel.get(),
        [](GObject* store, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
          GErrorPtr error;
          FilterPtr filter(webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result,
                                                                        out(error)));
          if (filter) return owned->self->use_frame_filter(std::move(filter));
          if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          owned->self->compile_frame_filter(owned->id);
        },
        pending);
  }

  void compile_frame_filter(const std::string& id) {
    GBytesPtr rules(g_bytes_new_static(kFrameRules.data(), kFrameRules.size()));
    webkit_user_content_filter_store_save(
        filter_store.get(), id.c_str(), rules.get(), filter_cancel.get(),
        [](GObject* store, GAsyncResult* result, gpointer data) {
          GErrorPtr error;
          FilterPtr filter(webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result,
                                                                        out(error)));
          if (filter) return static_cast<Impl*>(data)->use_frame_filter(std::move(filter));
          if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          spdlog::error("local files stay closed: the frame rule did not compile: {}",
                        error ? error->message : "unknown error");
        },
        this);
  }

  void use_frame_filter(FilterPtr filter) {
    frame_filter = std::move(filter);
    for (const auto& [label, state] : views)
      webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(state->view), frame_filter.get());
  }

  // --- the app scheme ---

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto origin = origin_of(webkit_uri_scheme_request_get_uri(request));
    if (!origin || *origin != kShellOrigin) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    path = path.substr(0, path.find_first_of("?#"));
    // Kept across the hop to a worker and back. The closures must be copyable, so the reference travels
    // bare and the main thread takes it back into a handle that drops it once the request is finished.
    g_object_ref(request);
    Runtime& runtime = self->app.runtime();
    const AssetTable& table = self->app.context().assets;
    // Decompression runs on a worker; WebKit wants the answer on the main thread.
    runtime.spawn([&runtime, &table, request, path] {
      auto answer = answer_asset(table, path);
      runtime.post_to_main([request, answer = std::move(answer)]() mutable {
        GObjectPtr<WebKitURISchemeRequest> held(request);
        if (!answer) {
          const std::string wire = larkspan::to_wire(answer.error());
          spdlog::error("asset request failed: {}", wire);
          return finish_with_error(request, G_IO_ERROR_NOT_FOUND, wire.c_str());
        }
        const std::string type = std::move(answer->content_type);
        auto* owned = new std::vector<uint8_t>(std::move(answer->body));
        GBytesPtr body(g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned));
        auto stream = adopt(g_memory_input_stream_new_from_bytes(body.get()));  // takes its own reference
        auto response =
            adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
      });
    });
  }

  // --- local files ---

  // Answers a request of the app's own pages with the file or a 403/404 naming the refusal; pages of
  // other origins, and frames inside the app's page (refused before they reach here), get nothing.
  static void on_local_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    SoupMessageHeaders* sent = webkit_uri_scheme_request_get_http_headers(request);
    const char* sender = sent ? soup_message_headers_get_one(sent, "Origin") : nullptr;
    auto sender_origin = sender ? origin_of(sender) : std::nullopt;
    auto origin = origin_of(webkit_uri_scheme_request_get_uri(request));
    const std::string expected = std::string(kLocalAssetScheme) + "://" + std::string(kLocalAssetHost);
    if (!self->frame_filter || !view || !trusted_page(view) || !origin || *origin != expected ||
        (sender && (!sender_origin || !is_trusted_origin(*sender_origin)))) {
      spdlog::warn("local file request refused: not from the app's pages");
      return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "asset_forbidden");
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "";
    path = path.substr(0, path.find_first_of("?#"));
    std::string allow_origin = sender ? sender : std::string(kShellOrigin);
    g_object_ref(request);  // taken back on the main thread, as for the app scheme
    Runtime& runtime = self->app.runtime();
    // The file system may be slow; the main thread only finishes the request.
    runtime.spawn([self, &runtime, request, path = std::move(path), allow_origin = std::move(allow_origin)] {
      auto file = open_local_asset(path, self->app.context().config.asset_protocol_scope, self->local_folders);
      auto shared = std::make_shared<decltype(file)>(std::move(file));
      runtime.post_to_main([request, shared, allow_origin] {
        GObjectPtr<WebKitURISchemeRequest> held(request);
        auto& opened = *shared;
        std::string type =
            opened ? std::string(content_type_for(opened->path().string())) : "text/plain; charset=utf-8";
        std::string body = opened ? std::string() : opened.error().code;
        GObjectPtr<GInputStream> stream;
        gint64 length = 0;
        if (opened) {
          length = static_cast<gint64>(opened->size());
          stream.reset(g_unix_input_stream_new(opened->release(), TRUE));
        } else {
          spdlog::info("local file request refused: {}", body);
          length = static_cast<gint64>(body.size());
          stream.reset(g_memory_input_stream_new_from_data(g_strdup(body.c_str()), length, g_free));
        }
        auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        int status = opened ? 200 : opened.error().code == "asset_not_found" ? 404 : 403;
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
      });
    });
  }

  // --- automation ---

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto it = self->views.find("main");
    return it == self->views.end() ? nullptr : it->second->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GHandle<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), self->app.context().config.product_name.c_str());
    const auto& version = self->app.context().package.version;
    webkit_application_info_set_version(info.get(), static_cast<guint64>(version.major),
                                        static_cast<guint64>(version.minor), static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  // --- the bridge ---

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* state = static_cast<ViewState*>(data);
    std::string page_url = current_uri(state->view);
    auto origin = origin_of(page_url);
    // Pages of other origins, frames without the secret and malformed requests get nothing but a refusal.
    if (!origin || !is_trusted_origin(*origin) || !jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "forbidden");
      return TRUE;
    }
    GCharPtr raw(jsc_value_to_string(value));
    auto request = parse_bridge_request(raw ? raw.get() : "", state->secret);
    raw.reset();
    if (!request) {
      // A sender without the secret learns nothing more than "forbidden"; the secret's holder is told
      // what was wrong with its request (too large, nested too deep, not a request).
      webkit_script_message_reply_return_error_message(reply, request.error().c_str());
      return TRUE;
    }
    // Kept until the answer is back on the main thread, which takes it into a handle.
    //
    // The answer travels as the reply's text, not as a script value: a value needs a script context in
    // this process, and a context made or kept here crashed the program when an answer came about ten
    // seconds late (the engine lets its own context go after ten idle seconds, and tearing a context
    // down beside another corrupted the engine's heap: a crash in 1 to 2 runs of 3 under load). The
    // page's bridge reads the envelope back from the text (see bridge_script.cpp).
    webkit_script_message_reply_ref(reply);
    Runtime& runtime = state->owner->app.runtime();
    state->owner->app.submit_text(state->label, page_url, std::move(request->command), std::move(request->args),
                                  [&runtime, reply](bool ok, std::string answer) {
                                    std::string envelope = reply_envelope_text(ok, answer);
                                    runtime.post_to_main([reply, envelope = std::move(envelope)] {
                                      ReplyPtr held_reply(reply);
                                      webkit_script_message_reply_return_error_message(reply, envelope.c_str());
                                    });
                                  });
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    static_cast<ViewState*>(data)->sink->load_changed(load_event);
  }

  // A stop of the program's whole process group (a session's end, run.sh) ends the web processes too, and
  // their end may be seen just before the stop signal's: the reload waits a moment for what is pending
  // to run, and none is made for a window that is going or a program that quits.
  struct PendingReload {
    WebViews::Impl* owner;
    larkspan::GWeakPtr<WebKitWebView> view;
    int reason;
  };
  static constexpr guint kReloadDelayMs = 100;

  static gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* pending = new PendingReload{static_cast<ViewState*>(data)->owner, larkspan::GWeakPtr<WebKitWebView>(view),
                                      static_cast<int>(reason)};
    g_timeout_add_full(G_PRIORITY_LOW, kReloadDelayMs, reload_unless_closing, pending,
                       [](gpointer p) { delete static_cast<PendingReload*>(p); });
    return FALSE;
  }

  static gboolean reload_unless_closing(gpointer data) {
    auto* pending = static_cast<PendingReload*>(data);
    WebKitWebView* view = pending->view.get();
    if (!view) return G_SOURCE_REMOVE;
    if (pending->owner->closing(view)) {
      spdlog::info("web process ended ({}) while its window closes", pending->reason);
      return G_SOURCE_REMOVE;
    }
    spdlog::error("web process ended ({}); reloading", pending->reason);
    webkit_web_view_reload(view);
    return G_SOURCE_REMOVE;
  }

  // Whether the window of `view` is going, or the program quits.
  bool closing(WebKitWebView* view) const {
    if (app.exit_code()) return true;
    for (const auto& [label, state] : views)
      if (state->view == view) return state->closing;
    return true;  // forgotten: its window is gone
  }

  // Ctrl with + or = zooms the page in, Ctrl with - zooms it out, by a fifth of its size, within 20%-1000%.
  static gboolean on_zoom_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
    double step = 0;
    switch (event->keyval) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add: step = kZoomStep; break;
      case GDK_KEY_minus:
      case GDK_KEY_KP_Subtract: step = -kZoomStep; break;
      default: return FALSE;
    }
    auto* view = WEBKIT_WEB_VIEW(widget);
    webkit_web_view_set_zoom_level(view, std::clamp(webkit_web_view_get_zoom_level(view) + step, kZoomMin, kZoomMax));
    return TRUE;
  }

  // window.open arrives here rather than as a new-window policy decision: it is routed as one, and no
  // pop-up window is ever made.
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* state = static_cast<ViewState*>(data);
    std::string target = target_of(action);
    NavigationRoute route =
        route_navigation(state->owner->app.context(), state->label, current_uri(view), target, /*new_window=*/true);
    if (route != NavigationRoute::kStay) route_request(state, action, target, route);
    return nullptr;
  }

  // Only the interface's own pages load in the window that holds the bridge. A link elsewhere (or a
  // new-window request) the user clicked goes to the system's handler when the rules allow it.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* state = static_cast<ViewState*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string target = target_of(action);
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    NavigationRoute route =
        route_navigation(state->owner->app.context(), state->label, current_uri(view), target, new_window);
    if (route == NavigationRoute::kStay) return FALSE;
    webkit_policy_decision_ignore(decision);
    route_request(state, action, target, route);
    return TRUE;
  }

  static std::string target_of(WebKitNavigationAction* action) {
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return raw ? raw : "";
  }

  // Carries out where a request that may not load in place goes.
  static void route_request(ViewState* state, WebKitNavigationAction* action, const std::string& target,
                            NavigationRoute route) {
    ShellApp& app = state->owner->app;
    // A page may not start outside programs on its own, only in answer to the user.
    const bool by_user = webkit_navigation_action_is_user_gesture(action);
    if (route == NavigationRoute::kHandOff && by_user) {
      if (auto opened = app.opener().open_url(target); !opened) {
        spdlog::warn("failed to hand off a link: {}", opened.error());
        // No program here takes it (a tel: address without a telephone handler, say): the page shows it
        // to copy, as it does for a refused address, so the press is not lost.
        if (target.size() <= kMaxRefusedUrlBytes)
          app.event_hub().emit_to_until_heard(state->label, std::string(kOpenRefusedEvent), Json{{"url", target}});
      }
    } else {
      spdlog::info("navigation of window {} kept in place: {}", state->label,
                   origin_of(target).value_or("(no origin)"));
      // What the user asked for must not vanish without a word: the page shows the address to copy.
      if (route == NavigationRoute::kRefuse && by_user && target.size() <= kMaxRefusedUrlBytes)
        app.event_hub().emit_to_until_heard(state->label, std::string(kOpenRefusedEvent), Json{{"url", target}});
    }
  }

  // Camera and microphone (and the device list they need) for the interface's own pages only; screen
  // capture for none. Other permission requests keep WebKit's default answer.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request);
    if (!media && !WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return FALSE;
    std::string page = current_uri(view);
    bool screen =
        media && webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    if (!screen && may_capture_media(page)) {
      webkit_permission_request_allow(request);
    } else {
      spdlog::info("media capture refused for {}", origin_of(page).value_or("(no origin)"));
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  GtkWidget* create(const WindowConfig& config) {
    auto state = std::make_unique<ViewState>();
    state->owner = this;
    state->label = config.label;
    state->secret = make_bridge_secret();

    auto content = adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandlerName.data(),
                                                                           nullptr);
    std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_message), state.get());

    OsFacts facts;
    facts.version = os_version();
    std::string source = bridge_script(state->secret, facts);
    auto patterns = trusted_url_patterns();
    std::vector<const char*> allow;
    for (const auto& p : patterns) allow.push_back(p.c_str());
    allow.push_back(nullptr);
    GHandle<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());  // takes its own reference
    if (frame_filter) webkit_user_content_manager_add_filter(content.get(), frame_filter.get());

    auto settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), !config.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    // Every window.open reaches the navigation policy, which decides (our own pages load here, other
    // addresses go to the system only on the user's gesture); WebKit's own blocker would drop requests
    // of ours it does not count as the user's before the policy sees them. No pop-up is ever made.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    // Under automation (tests only) WebKit's mock camera and microphone stand in for real devices.
    webkit_settings_set_enable_mock_capture_devices(settings.get(), automation ? TRUE : FALSE);
    // The compositor draws again only what changed in a frame, not the whole window. Without a GPU every
    // frame is drawn in software: a caret blink or a scrollbar fading out would otherwise cost a whole
    // window's worth of pixels 60 times a second. Later engine releases do this by default.
    set_feature(settings.get(), "UseDamagingInformationForCompositing", true);

    // An incognito view keeps its cookies and storage in memory only, apart from the other views.
    // The view is returned floating: the window it is put into owns it.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", content.get(), "settings", settings.get(),
                                              "is-controlled-by-automation", automation ? TRUE : FALSE, "is-ephemeral",
                                              config.incognito ? TRUE : FALSE, nullptr));
    settings.reset();
    content.reset();
    state->view = view;
    state->sink = std::make_shared<ViewSink>(config.label, view, app.runtime());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), state.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), state.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    if (config.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    if (config.zoom_hotkeys_enabled) g_signal_connect(view, "key-press-event", G_CALLBACK(on_zoom_key), nullptr);
    app.event_hub().add(state->sink);

    std::string page = config.url.empty() ? "index.html" : config.url;
    std::string url = larkspan::url_scheme(page) ? page : std::string(kShellOrigin) + "/" + page;
    webkit_web_view_load_uri(view, url.c_str());
    views[config.label] = std::move(state);
    return GTK_WIDGET(view);
  }

  void before_close(const std::vector<ViewState*>& closing_views, std::function<void()> then) {
    auto closing = std::make_shared<Closing>();
    closing->then = std::move(then);
    for (ViewState* state : closing_views) {
      state->closing = true;
      WebKitWebView* view = state->view;
      // The window disappears at once; its page finishes behind it.
      gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(view)));
      // Only the app's own pages hold anything of the user's, and only they may delay the close.
      if (!trusted_page(view)) continue;
      ++closing->waiting;
      webkit_web_view_call_async_javascript_function(
          view, kClosingCall.data(), static_cast<gssize>(kClosingCall.size()), nullptr, nullptr, nullptr,
          closing->cancel.get(), closing_answered, new ClosingRef(closing));
    }
    if (closing->waiting == 0) return closing->finish();
    closing->deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, kCloseGraceMs, closing_deadline, new ClosingRef(closing),
                                           [](gpointer data) { delete static_cast<ClosingRef*>(data); });
  }

  void forget(const std::string& label) {
    auto it = views.find(label);
    if (it == views.end()) return;
    app.event_hub().remove(it->second->sink.get());
    g_signal_handlers_disconnect_by_data(it->second->view, it->second.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(it->second->view), it->second.get());
    views.erase(it);
  }
};

WebViews::WebViews(ShellApp& app, bool automation) : m_impl(std::make_unique<Impl>(app, automation)) {}
WebViews::~WebViews() = default;
GtkWidget* WebViews::create(const WindowConfig& config) { return m_impl->create(config); }
void WebViews::forget(const std::string& label) { m_impl->forget(label); }

void WebViews::before_close(const std::string& label, std::function<void()> then) {
  std::vector<ViewState*> closing;
  if (auto it = m_impl->views.find(label); it != m_impl->views.end()) closing.push_back(it->second.get());
  m_impl->before_close(closing, std::move(then));
}

void WebViews::before_close_all(std::function<void()> then) {
  std::vector<ViewState*> closing;
  for (auto& [label, state] : m_impl->views) closing.push_back(state.get());
  m_impl->before_close(closing, std::move(then));
}

}  // namespace appshell
