// A measuring probe preloaded (LD_PRELOAD) into both the real program and the bare web view program, so
// that both are measured by the very same code and the real program runs unchanged.
//
// It wraps webkit_web_view_load_uri to get hold of the first web view, and adds to it a document-end
// script and a message handler of its own. Every app:// top-level document, once parsed, waits for two
// animation frames (the second runs only after the first frame with its content has been painted) and
// posts to the probe, which notes the moment the message is back in the program. Reports, one a line:
//   "painted <CLOCK_MONOTONIC ns> <url>"  the first page
//   "opened <ns> <url>"                   the page asked for by "open", the same way
//   "bridge <json>"                        per-call means in ms, one per batch
//   "error <text>"
// Commands come from stdin, one a line:
//   "open <path>"  loads app://localhost/<path>;
//   "bridge"       runs LARKSPAN_PROBE_CALL (a JS expression giving a Promise: one round trip) in batches.
// Reports go to the file descriptor named by LARKSPAN_PROBE_FD.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Calls of the round-trip run; LARKSPAN_PROBE_CALLS="warm-up,batches,calls per batch" overrides them.
struct CallCounts {
  int warmup = 50;
  int batches = 10;
  int per_batch = 200;
};

CallCounts call_counts() {
  CallCounts counts;
  if (const char* given = std::getenv("LARKSPAN_PROBE_CALLS"))
    std::sscanf(given, "%d,%d,%d", &counts.warmup, &counts.batches, &counts.per_batch);
  return counts;
}

struct Probe {
  WebKitWebView* view = nullptr;
  bool painted = false;
  std::string opening;  // the app:// URL asked for by "open", until it has painted
  int reopened = 0;
  int fd = -1;
};

Probe& probe() {
  static Probe instance;
  return instance;
}

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void report(const std::string& line) {
  if (probe().fd < 0) return;
  std::string out = line + "\n";
  const char* data = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t written = write(probe().fd, data, left);
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The string value of a finished call, or an "error ..." report.
bool finished_string(GObject* source, GAsyncResult* result, std::string& out) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    report("error " + one_line(error ? error->message : "no result"));
    if (error) g_error_free(error);
    return false;
  }
  char* text = jsc_value_to_string(value);
  out = text ? text : "";
  g_free(text);
  g_object_unref(value);
  return true;
}

// Runs in every app:// top-level document once it has been parsed (its styles loaded, its prerendered
// content in place): after two animation frames (the second runs only once the first frame with that
// content has been painted) it tells the probe.
constexpr const char* kPaintScript = R"JS((function () {
  if (window.top !== window || location.protocol !== "app:") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.larkspanProbe;
  if (!channel) return;
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      channel.postMessage(location.href);
    });
  });
})();)JS";

// The first page's message is "painted"; after "open", the opened page's message is "opened".
gboolean on_paint_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  int64_t now = monotonic_ns();
  char* text = jsc_value_to_string(value);
  std::string url = text ? text : "";
  g_free(text);
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  // The page's own address, not the view's: the view already names a page that is still loading while
  // the page being left may post its message.
  const char* what = nullptr;
  if (!probe().painted) {
    probe().painted = true;
    what = "painted";
  } else if (!probe().opening.empty() && url.starts_with(probe().opening)) {
    probe().opening.clear();
    what = "opened";
  }
  if (what) report(std::string(what) + " " + std::to_string(now) + " " + one_line(url));
  return TRUE;
}

void open_page(const std::string& path) {
  if (!probe().view) return report("error no web view");
  probe().opening = "app://localhost/" + path;
  probe().reopened = 0;
  webkit_web_view_load_uri(probe().view, probe().opening.c_str());
}

// The page being left stays alive until the new one commits, and a navigation of its own cancels ours:
// ask again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  constexpr int kMaxReopen = 20;
  Probe& p = probe();
  if (event != WEBKIT_LOAD_COMMITTED || p.opening.empty()) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && g_str_has_prefix(uri, p.opening.c_str())) return;
  if (++p.reopened > kMaxReopen) return report("error the page kept leaving " + p.opening);
  webkit_web_view_load_uri(view, p.opening.c_str());
}

void on_bridge_done(GObject* source, GAsyncResult* result, gpointer) {
  std::string json;
  if (finished_string(source, result, json)) report("bridge " + json);
}

void run_bridge() {
  const char* call = std::getenv("LARKSPAN_PROBE_CALL");
  if (!probe().view || !call) {
    report("error no web view or no LARKSPAN_PROBE_CALL");
    return;
  }
  CallCounts counts = call_counts();
  // A call that never answers must show up as an error naming where it stuck, not as a silent hang.
  std::string body = R"JS(
const call = () => (@CALL@);
let done = 0;
const run = (async () => {
  for (let i = 0; i < @WARMUP@; i++, done++) await call();
  const means = [];
  for (let b = 0; b < @BATCHES@; b++) {
    const start = performance.now();
    for (let i = 0; i < @PER_BATCH@; i++, done++) await call();
    means.push((performance.now() - start) / @PER_BATCH@);
  }
  return JSON.stringify(means);
})();
const stuck = new Promise((_, reject) => setTimeout(
    () => reject(new Error(`no answer after ${done} calls at ${location.href}`)), 30000));
return Promise.race([run, stuck]);
)JS";
  auto fill = [&body](const std::string& name, const std::string& value) {
    for (size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + value.size()))
      body.replace(at, name.size(), value);
  };
  fill("@CALL@", call);
  fill("@WARMUP@", std::to_string(counts.warmup));
  fill("@BATCHES@", std::to_string(counts.batches));
  fill("@PER_BATCH@", std::to_string(counts.per_batch));
  webkit_web_view_call_async_javascript_function(probe().view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_bridge_done, nullptr);
}

void run_command(std::string command) {
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command == "bridge") run_bridge();
  if (command.starts_with("open ")) open_page(command.substr(5));
}

gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer) {
  if (condition & G_IO_IN) {
    // One read may bring several lines: the channel keeps the rest buffered, where the fd watch cannot see.
    do {
      char* line = nullptr;
      gsize length = 0;
      GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
      std::string command = line ? std::string(line, length) : "";
      g_free(line);
      if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
      if (status == G_IO_STATUS_NORMAL) run_command(std::move(command));
      if (status == G_IO_STATUS_AGAIN) break;
    } while (g_io_channel_get_buffer_condition(channel) & G_IO_IN);
    return G_SOURCE_CONTINUE;
  }
  return (condition & (G_IO_HUP | G_IO_ERR)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void attach(WebKitWebView* view) {
  Probe& p = probe();
  p.view = view;
  if (const char* fd = std::getenv("LARKSPAN_PROBE_FD")) p.fd = std::atoi(fd);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "larkspanProbe", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::larkspanProbe", G_CALLBACK(on_paint_message), nullptr);
  WebKitUserScript* script = webkit_user_script_new(kPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);
  g_io_channel_unref(input);
}

// The web and network processes must run as they would without the probe.
__attribute__((constructor)) void keep_children_unprobed() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using LoadUri = void (*)(WebKitWebView*, const gchar*);
  static auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  if (!probe().view) attach(view);
  real(view, uri);
}
