/*
 * Drives the application shell without a display. Most tests fill a context with grants and a
 * builder with plugins and hooks, start a headless app, push commands in as a page would and
 * compare what comes back. Own commands run on the submitting thread while plugin calls run on one
 * thread per plugin, so the concurrent tests hold handlers back with promises instead of sleeping.
 * The remaining tests exercise the thread pools, held events, origins, bridge messages and locale
 * names directly.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "appshell/bridge.hpp"
#include "appshell/testing/headless.hpp"
#include "appshell/shell_plugins.hpp"

namespace appshell {
namespace {

// Grants a command to the window "main" on the app's own pages; other windows and foreign pages
// stay refused. The optional number picks the entry of command_scopes that goes with the grant.
GrantEntry local_main(std::optional<uint64_t> scope = std::nullopt) {
  return GrantEntry{scope, {"main"}, {}, ExecutionContext{false, ""}};
}

// A small context: the window "main" and a few grants of the real table's shape.
Context test_context() {
  Context context;
  context.config.product_name = "Larkspan";
  context.config.version = "0.0.16";
  context.config.identifier = "com.quelvarin.larkspan";
  WindowConfig main;
  main.label = "main";
  context.config.windows.push_back(main);
  auto& allowed = context.permissions.allowed;
  // Keys are whole command names as the page sends them. The fs entry is granted although nothing
  // answers it, which lets a case get past the permission check and still end as "not found".
  for (const char* key :
       {"plugin:os|platform", "plugin:os|os_type", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
        "plugin:notification|notify", "plugin:app|version", "plugin:fs|scope-app-index"})
    allowed[key] = {local_main()};
  // The 1 has to match the command_scopes key on the next line: route copies that record's allow
  // list into the invocation, where the opener finds it.
  allowed["plugin:opener|open_url"] = {local_main(1)};
  context.permissions.command_scopes[1].allow = {Json{{"url", "http://127.0.0.1:5066/**"}}};
  return context;
}

// The event and app plugins are missing here because ShellApp brings them itself. With the default
// null handler, each own command ends as "not found".
Builder test_builder(InvokeHandler handler = nullptr) {
  Builder builder;
  builder.plugin(os_plugin()).plugin(opener_plugin()).plugin(notification_plugin()).plugin(named_plugin("fs"));
  builder.invoke_handler(std::move(handler));
  return builder;
}

// `main` is the same window object that the app holds, kept at hand to read the events it
// received.
struct Started {
  std::unique_ptr<ShellApp> app;
  std::shared_ptr<HeadlessWindow> main;
};

// The start is checked with EXPECT because ASSERT returns from the function without a value, which
// does not compile in a helper that returns something. The window is looked up before `app` is
// moved into the result, as the pointer is null afterwards.
Started start(Builder builder) {
  auto app = make_headless_app(test_context(), std::move(builder));
  EXPECT_TRUE(start_headless(*app).has_value());
  auto main = std::dynamic_pointer_cast<HeadlessWindow>(app->window("main"));
  return {std::move(app), main};
}

constexpr const char* kPage = "app://localhost/today/";

// `value` is the resolved value when `ok` is true and the rejection otherwise.
struct RouteCase {
  std::string name;
  std::string command;
  std::string window;
  std::string page;
  bool ok;
  Json value;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, AnswersOwnAndPluginCommandsAsTheTableSays) {
  const auto& c = GetParam();
  auto started = start(test_builder([](Invocation& invocation) {
    // Returning false with the responder untouched tells route that no own command matched, and
    // route then rejects with "not found". The comparison is exact, so "Greet" and "greet " fall
    // through here too.
    if (invocation.command != "greet") return false;
    invocation.responder->resolve(Json("hello"));
    return true;
  }));
  auto outcome = started.app->call(c.window, c.page, c.command);
  EXPECT_EQ(outcome.ok, c.ok);
  EXPECT_EQ(outcome.value, c.value);
}

// The grant is looked up before the plugin's handler is asked, so plugin:os|hostname is "not
// allowed" whether or not the os plugin knows it. The window "settings" is refused because the
// grant lists "main" alone, though command and page both match. The names become part of the test
// names, so they must be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bridge, Routing,
    ::testing::Values(RouteCase{"own", "greet", "main", kPage, true, Json("hello")},
                      RouteCase{"own_unknown", "nope", "main", kPage, false, Json("Command nope not found")},
                      RouteCase{"own_other_case", "Greet", "main", kPage, false, Json("Command Greet not found")},
                      RouteCase{"own_trailing_blank", "greet ", "main", kPage, false, Json("Command greet  not found")},
                      RouteCase{"plugin_granted", "plugin:os|platform", "main", kPage, true, Json("linux")},
                      RouteCase{"plugin_granted_core", "plugin:app|version", "main", kPage, true, Json("0.0.16")},
                      RouteCase{"plugin_not_granted", "plugin:os|hostname", "main", kPage, false,
                                Json(command_not_allowed("plugin:os|hostname"))},
                      RouteCase{"plugin_other_window", "plugin:os|platform", "settings", kPage, false,
                                Json(command_not_allowed("plugin:os|platform"))},
                      RouteCase{"plugin_foreign_page", "plugin:os|platform", "main", "https://example.com/", false,
                                Json(command_not_allowed("plugin:os|platform"))},
                      RouteCase{"key_without_command", "plugin:fs|scope-app-index", "main", kPage, false,
                                Json(command_not_found("plugin:fs|scope-app-index"))}),
    [](const auto& info) { return info.param.name; });

TEST(Bridge, PluginNamesNeverReachTheOwnDispatcher) {
  std::atomic<int> reached{0};
  auto started = start(test_builder([&reached](Invocation& invocation) {
    ++reached;
    invocation.responder->resolve(Json("own"));
    return true;
  }));
  // The error shows how far each name got. Without a "|" the name does not parse, so "plugin:" and
  // "plugin:x" are "not found". With one it parses even when a half is empty, so "plugin:x|" and
  // "plugin:|y" reach the grant lookup and are "not allowed".
  const std::vector<std::pair<std::string, Json>> cases = {
      {"plugin:", Json(command_not_found("plugin:"))},         {"plugin:x", Json(command_not_found("plugin:x"))},
      {"plugin:x|", Json(command_not_allowed("plugin:x|"))},   {"plugin:|y", Json(command_not_allowed("plugin:|y"))},
      {"plugin:x|y", Json(command_not_allowed("plugin:x|y"))},
  };
  for (const auto& [name, expected] : cases) {
    auto outcome = started.app->call("main", kPage, name);
    EXPECT_FALSE(outcome.ok) << name;
    EXPECT_EQ(outcome.value, expected) << name;
  }
  EXPECT_EQ(reached.load(), 0);
}

TEST(Bridge, OwnCommandsAreRoutedWithinTheCallThatDeliversThem) {
  std::set<std::thread::id> threads;
  auto started = start(test_builder([&](Invocation& invocation) {
    // Neither this set nor `answered` has a lock, because own commands run and answer on the
    // submitting thread. Moving them to a worker would turn both into data races.
    threads.insert(std::this_thread::get_id());
    invocation.responder->resolve(Json(invocation.args.value("n", -1)));
    return true;
  }));
  std::vector<int> answered;
  for (int n = 0; n < 20; ++n) {
    started.app->submit("main", kPage, "quick", Json{{"n", n}}, [&answered](bool ok, Json value) {
      if (ok) answered.push_back(value.get<int>());
    });
    // For n = 0 one answer must be there as soon as submit returns; an answer that came later
    // would leave the count one short.
    EXPECT_EQ(answered.size(), static_cast<size_t>(n + 1)) << "answered before submit returned";
  }
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(Bridge, PluginCallsKeepTheirOrderPerPluginAndNeverWaitBehindAnotherPlugin) {
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto probe = [&](Invocation& invocation) {
    // A plugin body that waits on another program, such as a notification service or a browser start.
    if (invocation.plugin == "stalled") released.wait();
    // Locked only after the wait above. A stalled call that held the mutex while waiting would
    // block the quick plugin as well, and the test would hang whatever the lanes do.
    std::lock_guard lock(mutex);
    if (invocation.plugin == "quick") {
      order.push_back(invocation.args.value("n", -1));
      threads.insert(std::this_thread::get_id());
    }
    invocation.responder->resolve(Json(nullptr));
    return true;
  };
  Builder builder = test_builder();
  builder.plugin(Plugin{"stalled", probe, nullptr}).plugin(Plugin{"quick", probe, nullptr});
  auto context = test_context();
  // The two probe plugins need grants of their own, or route would reject their calls before
  // `probe` runs.
  for (const char* key : {"plugin:stalled|call", "plugin:quick|call"})
    context.permissions.allowed[key] = {local_main()};
  auto app = make_headless_app(context, std::move(builder));
  ASSERT_TRUE(start_headless(*app));
  // Like ShellApp::call but without the wait, so that many calls can be under way at once. The
  // promise is shared because the answer may arrive after this lambda has returned.
  auto submit = [&](std::string command, int n) {
    auto promise = std::make_shared<std::promise<CallOutcome>>();
    auto answer = promise->get_future();
    app->submit("main", kPage, std::move(command), Json{{"n", n}}, [promise](bool ok, Json value) {
      promise->set_value({ok, std::move(value)});
    });
    return answer;
  };
  // Submitted first on purpose: if the plugins shared a lane, this call would hold up the twenty
  // quick ones behind it.
  auto stalled = submit("plugin:stalled|call", 0);
  std::vector<std::future<CallOutcome>> quick;
  for (int n = 1; n <= 20; ++n) quick.push_back(submit("plugin:quick|call", n));

  // All twenty answer while the other plugin's call still waits, in the order they arrived, on one
  // thread that is neither the delivering thread nor the main thread.
  for (auto& call : quick) EXPECT_TRUE(call.get().ok);
  // A wait of zero seconds only asks for the state; a timeout means that the stalled call is still
  // unanswered.
  EXPECT_EQ(stalled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  std::vector<int> expected;
  for (int n = 1; n <= 20; ++n) expected.push_back(n);
  // Read without the mutex: the quick calls have all answered by now, each after its write, and
  // the stalled call does not touch `order`.
  EXPECT_EQ(order, expected);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  std::promise<std::thread::id> main_id;
  app->runtime().post_to_main([&] { main_id.set_value(std::this_thread::get_id()); });
  EXPECT_NE(*threads.begin(), main_id.get_future().get());

  // Has to happen before the app is destroyed, since its destructor waits for each lane to finish
  // the work it holds.
  release.set_value();
  EXPECT_TRUE(stalled.get().ok);
}

TEST(Bridge, PluginCallsCarryTheirHalvesAndScope) {
  Invocation seen;
  Builder builder = test_builder();
  builder.plugin(Plugin{"opener-probe", nullptr, nullptr});
  auto context = test_context();
  auto app = make_headless_app(context, std::move(builder));
  ASSERT_TRUE(start_headless(*app));
  auto* opener = dynamic_cast<HeadlessOpener*>(&app->opener());
  ASSERT_NE(opener, nullptr);

  struct OpenCase {
    std::string url;
    bool ok;
  };
  // The scope allows one host and port with any path. The bare host and port without a slash
  // counts as inside it, while the longer host name that merely begins with the same text does
  // not.
  for (const auto& c : {OpenCase{"http://127.0.0.1:5066/api/v1/auth/google/desktop/start", true},
                        OpenCase{"http://127.0.0.1:5066", true}, OpenCase{"https://example.com/", false},
                        OpenCase{"http://127.0.0.1:5066.evil.test/x", false}, OpenCase{"file:///etc/passwd", false},
                        OpenCase{"", false}}) {
    auto outcome = app->call("main", kPage, "plugin:opener|open_url", Json{{"url", c.url}});
    EXPECT_EQ(outcome.ok, c.ok) << c.url << " -> " << outcome.value;
  }
  // Comparing the whole list shows that no refused URL reached the opener and that the allowed
  // ones arrived unchanged, with no slash added to the bare one.
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{"http://127.0.0.1:5066/api/v1/auth/google/desktop/start",
                                                        "http://127.0.0.1:5066"}));
  // No browser to start: the page learns that as one code, whatever the system said.
  opener->fail_with("open_url_failed:Failed to find default application for content type");
  // This URL lies within the scope, so the rejection can only come from the opener that was told
  // to fail.
  auto failed = app->call("main", kPage, "plugin:opener|open_url", Json{{"url", "http://127.0.0.1:5066/x"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("browser_unavailable"));
}

TEST(Bridge, NotificationFailureRejectsWithTheReason) {
  auto started = start(test_builder());
  auto* notifier = dynamic_cast<HeadlessNotifier*>(&started.app->notifier());
  auto ok = started.app->call("main", kPage, "plugin:notification|notify",
                              Json{{"options", {{"title", "Focus"}, {"body", "Time is up"}}}});
  EXPECT_TRUE(ok.ok);
  ASSERT_EQ(notifier->shown().size(), 1u);
  EXPECT_EQ(notifier->shown()[0].title, "Focus");
  EXPECT_EQ(notifier->shown()[0].body, "Time is up");
  notifier->fail_with("no notification service");
  // A title alone gets as far as the notifier, since the rejection carries the notifier's own
  // text. Unlike the opener's failures, this reason reaches the page word for word.
  auto failed = started.app->call("main", kPage, "plugin:notification|notify", Json{{"options", {{"title", "x"}}}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("no notification service"));
}

TEST(Events, EmitReachesEveryViewAndEmitToOnlyItsTarget) {
  auto started = start(test_builder());
  auto& app = *started.app;
  auto other = std::make_shared<HeadlessWindow>("other");
  app.add_window(other);
  // add_window only stores the window by its label, so the hub that delivers events is told of it
  // separately.
  app.event_hub().add(other);

  EXPECT_TRUE(app.call("main", kPage, "plugin:event|emit", Json{{"event", "a"}, {"payload", {1, 2}}}).ok);
  EXPECT_TRUE(app.call("main", kPage, "plugin:event|emit_to",
                       Json{{"target", {{"kind", "Window"}, {"label", "other"}}}, {"event", "b"}, {"payload", "x"}})
                  .ok);
  // Emitted from the native side rather than through a page's command; it has to reach both
  // windows just the same.
  app.events().emit("deep-link://new-url", Json::array({"larkspan://a"}));

  auto names = [](const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  };
  // "b" is missing here because emit_to named the window "other" as its target.
  EXPECT_EQ(names(started.main->events()), (std::vector<std::string>{"a", "deep-link://new-url"}));
  EXPECT_EQ(names(other->events()), (std::vector<std::string>{"a", "b", "deep-link://new-url"}));
  // The braces {1, 2} in the call above build a JSON array; only a list of pairs that start with a
  // string becomes an object.
  EXPECT_EQ(other->events()[0].payload, Json::array({1, 2}));

  auto first = app.call("main", kPage, "plugin:event|listen", Json{{"event", "a"}});
  auto second = app.call("main", kPage, "plugin:event|listen", Json{{"event", "a"}});
  EXPECT_NE(first.value, second.value);
}

TEST(Events, HeldUntilTheLoadCommitsThenDeliveredInOrder) {
  PendingEvents pending;
  // False means that the event was kept for later, true that the caller should deliver it now.
  // Nothing has loaded yet, so the first two are kept.
  EXPECT_FALSE(pending.offer({"one", 1}));
  EXPECT_FALSE(pending.offer({"two", 2}));
  auto released = pending.load_committed();
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0].name, "one");
  EXPECT_EQ(released[1].name, "two");
  EXPECT_TRUE(pending.offer({"three", 3}));
  pending.load_started();  // a navigation: the next page must exist before it hears anything
  EXPECT_FALSE(pending.offer({"four", 4}));
  // Only "four" comes out: "three" was never held, and the first two were already handed over by
  // the earlier commit.
  EXPECT_EQ(pending.load_committed().size(), 1u);
}

TEST(Events, DispatchScriptIsPlainJsonForAnyPayload) {
  // The quote inside the payload is escaped as JSON requires, while </script> passes through
  // unchanged: no HTML escaping is applied.
  auto script = event_dispatch_script({"deep-link://new-url", Json::array({"larkspan://x\"</script>"})});
  EXPECT_NE(script.find(R"(dispatchEvent("deep-link://new-url",["larkspan://x\"</script>"]))"), std::string::npos)
      << script;
}

TEST(StartUp, SetupHookRunsAfterTheMainWindowExistsAndPluginsInitInOrder) {
  std::vector<std::string> steps;
  Builder builder;
  for (const char* name : {"first", "second"})
    builder.plugin(Plugin{name, nullptr, [&steps, name](App& app) {
                            // The suffix records whether the main window existed at this moment.
                            // The expected list has it for setup alone, so plugins must not count
                            // on a window in their init. `name` is captured by value because the
                            // hook runs after the loop is over.
                            steps.push_back(std::string(name) + (app.window("main") ? "+window" : ""));
                            return std::expected<void, std::string>{};
                          }});
  builder.setup([&](App& app) -> std::expected<void, std::string> {
    steps.push_back(app.window("main") ? "setup+window" : "setup");
    return {};
  });
  auto app = make_headless_app(test_context(), std::move(builder));
  ASSERT_TRUE(start_headless(*app));
  EXPECT_EQ(steps, (std::vector<std::string>{"first", "second", "setup+window"}));
}

TEST(StartUp, AFailingPluginStopsTheBuild) {
  bool setup_ran = false;
  Builder builder;
  builder.plugin(
      Plugin{"broken", nullptr, [](App&) -> std::expected<void, std::string> { return std::unexpected("no lock"); }});
  builder.setup([&](App&) -> std::expected<void, std::string> {
    setup_ran = true;
    return {};
  });
  auto app = make_headless_app(test_context(), std::move(builder));
  auto started = start_headless(*app);
  ASSERT_FALSE(started);
  // init_plugins puts the plugin's name in front of its own reason, "no lock", and returns at the
  // first failure, which keeps the setup hook from running.
  EXPECT_EQ(started.error(), "plugin broken failed to initialize: no lock");
  EXPECT_FALSE(setup_ran);
}

TEST(Runtime, BlockingWorkReportsItsOutcomeOnAWorker) {
  auto runtime = make_thread_pool_runtime(PoolSizes{.workers = 2, .blocking_threads = 2, .blocking_queue = 4});
  std::promise<std::expected<void, std::string>> ok, failed;
  runtime->spawn_blocking([] {}, [&](auto outcome) { ok.set_value(outcome); });
  // The pool catches what the work throws and passes it on as the outcome: "socket closed" arrives
  // as "task panicked: socket closed".
  runtime->spawn_blocking([] { throw std::runtime_error("socket closed"); },
                          [&](auto outcome) { failed.set_value(outcome); });
  EXPECT_TRUE(ok.get_future().get().has_value());
  auto failure = failed.get_future().get();
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error(), "task panicked: socket closed");
}

TEST(Runtime, TheBlockingPoolRefusesWorkBeyondItsQueueAndCancelsWhatWaitsAtTheEnd) {
  // With one thread and one waiting place, the limits per key come to clamp(1 / 2, 1, 4) = 1
  // running and max(1, 1 / 4) = 1 waiting, no tighter than the pool itself. So the first piece
  // runs, the second waits and the third is refused.
  auto runtime = make_thread_pool_runtime(PoolSizes{.workers = 1, .blocking_threads = 1, .blocking_queue = 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::expected<void, std::string>> running, queued, refused;
  std::promise<void> started;
  runtime->spawn_blocking(
      [&started, released] {
        started.set_value();
        released.wait();
      },
      [&](auto outcome) { running.set_value(outcome); });
  // Without this wait the first piece might still be queued when the second arrives, and the
  // second would be refused in its place.
  started.get_future().wait();  // the only blocking thread is taken; the queue holds one more
  runtime->spawn_blocking([] {}, [&](auto outcome) { queued.set_value(outcome); });
  runtime->spawn_blocking([] {}, [&](auto outcome) { refused.set_value(outcome); });
  auto refusal = refused.get_future().get();
  ASSERT_FALSE(refusal.has_value());
  EXPECT_TRUE(refusal.error().starts_with("task was refused: the blocking pool is busy")) << refusal.error();

  // Ending the runtime cancels what still waits for a thread and lets the running piece finish.
  std::thread ending([&runtime] { runtime.reset(); });
  // The runtime is ended on another thread because that blocks until the running piece is done,
  // and this thread is the one that releases it. The cancelled outcome must arrive before that
  // release, so it cannot depend on the running piece.
  auto cancelled = queued.get_future().get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "task was cancelled");
  // Must come before the join, or `ending` would wait for the running piece forever.
  release.set_value();
  ending.join();
  EXPECT_TRUE(running.get_future().get().has_value());
}

// Quitting stops the plugins' lanes and the pools before the process ends: what was handed to them gets
// its outcome, nothing starts afterwards, and a call that does not end holds the quit no longer than the
// bound given (the stop goes on without it, and the app's end waits for it).
TEST(Quit, StopWorkEndsTheLanesAndPoolsWithinItsBound) {
  std::promise<void> release, entered;
  auto released = release.get_future().share();
  std::atomic<bool> late_ran = false;
  auto probe = [&](Invocation& invocation) {
    if (invocation.plugin == "stalled") {
      // A promise can be set only once, so the stalled plugin may be called just once in this
      // test.
      entered.set_value();
      released.wait();
    } else {
      late_ran = true;
    }
    invocation.responder->resolve(Json(nullptr));
    return true;
  };
  Builder builder = test_builder();
  builder.plugin(Plugin{"stalled", probe, nullptr}).plugin(Plugin{"late", probe, nullptr});
  auto context = test_context();
  for (const char* key : {"plugin:stalled|call", "plugin:late|call"}) context.permissions.allowed[key] = {local_main()};
  auto app = make_headless_app(context, std::move(builder));
  ASSERT_TRUE(start_headless(*app));
  std::promise<CallOutcome> stalled;
  app->submit("main", kPage, "plugin:stalled|call", Json::object(), [&stalled](bool ok, Json value) {
    stalled.set_value({ok, std::move(value)});
  });
  // Makes sure that the lane is busy inside the plugin's body before the stop begins, so the stop
  // has something to wait for.
  entered.get_future().wait();
  std::promise<std::expected<void, std::string>> handed_over;
  app->runtime().spawn_blocking([] {}, [&](auto outcome) { handed_over.set_value(outcome); });

  const auto started = std::chrono::steady_clock::now();
  // False says that the stop was still going on after 300 ms. The three seconds allowed below
  // leave room for a slow machine while still catching a quit that hangs.
  EXPECT_FALSE(app->stop_work(std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // The pools are stopped only after the lanes, and the stalled lane holds that up, so this piece
  // still gets its outcome.
  EXPECT_TRUE(handed_over.get_future().get().has_value());
  // A plugin's call that comes after the stop never runs.
  app->submit("main", kPage, "plugin:late|call", Json::object(), [](bool, Json) {});

  release.set_value();
  EXPECT_TRUE(stalled.get_future().get().ok);
  // A second stop_work starts nothing new; it waits on the same shared future as the first and
  // returns true once that stop is complete.
  EXPECT_TRUE(app->stop_work(std::chrono::seconds(30)));
  // The lane of "late" is first created after the stop, and lane_of stops such a lane at once,
  // before the call is posted to it.
  EXPECT_FALSE(late_ran);
}

TEST(Runtime, CallOnMainRunsThereAndWaits) {
  auto runtime = make_thread_pool_runtime(PoolSizes{.workers = 2, .blocking_threads = 2, .blocking_queue = 4});
  std::promise<bool> seen;
  runtime->spawn([&] {
    bool on_main = false;
    // Waits until the closure has run, which is why it can write to a local by reference and the
    // result can be read on the next line.
    runtime->call_on_main([&] { on_main = runtime->on_main_thread(); });
    seen.set_value(on_main && !runtime->on_main_thread());
  });
  EXPECT_TRUE(seen.get_future().get());
}

// `origin` is empty when the URL yields none; such a page is never trusted.
struct OriginCase {
  std::string url;
  std::optional<std::string> origin;
  bool trusted;
};
void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.url; }
class Origins : public ::testing::TestWithParam<OriginCase> {};
TEST_P(Origins, OnlyTheAppOriginIsTrusted) {
  auto origin = origin_of(GetParam().url);
  EXPECT_EQ(origin, GetParam().origin);
  EXPECT_EQ(origin && is_trusted_origin(*origin), GetParam().trusted);
}
INSTANTIATE_TEST_SUITE_P(Bridge, Origins,
                         ::testing::Values(OriginCase{"app://localhost/index.html", "app://localhost", true},
                                           OriginCase{"APP://LocalHost/today/?x=1", "app://localhost", true},
                                           OriginCase{"app://localhost", "app://localhost", true},
                                           OriginCase{"app://localhost.evil.test/", "app://localhost.evil.test", false},
                                           OriginCase{"app://user@evil/", std::nullopt, false},
                                           OriginCase{"https://localhost/", "https://localhost", false},
                                           OriginCase{"about:blank", std::nullopt, false},
                                           OriginCase{"", std::nullopt, false}));

TEST(Bridge, RequestsAndRepliesHaveOneShape) {
  auto request = parse_bridge_request(R"({"s":"k","cmd":"greet","args":{"name":"Ada"}})", "k");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command, "greet");
  EXPECT_EQ(request->args, (Json{{"name", "Ada"}}));
  // A request without "args" is valid and gets an empty object, so handlers can look up fields
  // without a null check.
  EXPECT_EQ(parse_bridge_request(R"({"s":"k","cmd":"list"})", "k")->args, Json::object());
  // In order: empty text, an array, no secret, a command that is not a string, cut-off JSON and no
  // command.
  for (const char* bad : {"", "[]", R"({"cmd":"x"})", R"({"s":"k","cmd":5})", "{", R"({"s":"k"})"})
    EXPECT_FALSE(parse_bridge_request(bad, "k")) << bad;
  // Both replies are compared as text, so the order of the keys counts here: "data" or "error"
  // comes before "ok".
  EXPECT_EQ(reply_envelope(true, Json("linux")), R"({"data":"linux","ok":true})");
  EXPECT_EQ(reply_envelope(false, Json("Command nope not found")), R"({"error":"Command nope not found","ok":false})");
  EXPECT_TRUE(secrets_equal("abc", "abc"));
  EXPECT_FALSE(secrets_equal("abc", "abd"));
  EXPECT_FALSE(secrets_equal("abc", "ab"));
  auto secret = make_bridge_secret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_NE(secret, make_bridge_secret());
}

TEST(OsPlugin, LocaleBecomesABcp47Tag) {
  struct Case {
    std::string value;
    std::optional<std::string> tag;
  };
  // The codeset after the dot, the modifier after the at sign and later entries after a colon are
  // dropped, and the underscore becomes a hyphen: "fr_FR:en_US" gives "fr-FR". C and POSIX name no
  // language, so they give no tag, even with a codeset as in "C.UTF-8".
  for (const auto& c :
       {Case{"zh_CN.UTF-8", "zh-CN"}, Case{"fr_FR:en_US", "fr-FR"}, Case{"es_ES@euro", "es-ES"}, Case{"en", "en"},
        Case{"C", std::nullopt}, Case{"POSIX", std::nullopt}, Case{"C.UTF-8", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(bcp47_from_posix_locale(c.value), c.tag) << c.value;
}

}  // namespace
}  // namespace appshell
