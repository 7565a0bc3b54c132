// The dispatcher and the own plugins on a headless application, through the shell's own call path.
#include "lib/invoke_handler.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "appshell/testing/headless.hpp"
#include "calendar-mirror/commands.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/system_info.hpp"
#include "mobile-auth/commands.hpp"
#include "mobile-auth/lib.hpp"
#include "state/app_state.hpp"

namespace larkspan {
namespace {

using appshell::CallOutcome;
// The page address that the tests here pass as the origin of their calls.
constexpr const char* kPage = "app://localhost/today/";

// Describes an application with one window, labelled "main", which start looks up again by that
// label. The grants cover just the three calendar-mirror commands; the mobile-auth plugin gets
// none, so its commands cannot be reached through app.call in these tests.
appshell::Context test_context() {
  appshell::Context context;
  context.config.product_name = "Larkspan";
  context.config.version = "0.0.16";
  appshell::WindowConfig main;
  main.label = "main";
  context.config.windows.push_back(main);
  for (const char* key : {"plugin:calendar-mirror|get_permission_status", "plugin:calendar-mirror|request_permission",
                          "plugin:calendar-mirror|sync_snapshot"}) {
    context.permissions.allowed[key] = {appshell::GrantEntry{std::nullopt, {"main"}, {}, {}}};
  }
  return context;
}

// Keeps the application alive together with its window, whose recorded events the tests read.
// Members are destroyed in reverse order, so this reference to the window goes before the
// application does.
struct Started {
  std::unique_ptr<appshell::ShellApp> app;
  std::shared_ptr<appshell::HeadlessWindow> main;
};

// Builds and starts a complete application for one test. The handler can be replaced, which lets
// the Frame tests run their own table through the same call path. Each application gets a fresh
// AppState in its setup step, so hotkeys registered in one test are not seen in another.
Started start(appshell::InvokeHandler handler = invoke_handler) {
  appshell::Builder builder;
  builder.plugin(calendar_mirror::calendar_mirror_plugin()).plugin(mobile_auth::mobile_auth_plugin());
  builder.invoke_handler(std::move(handler));
  builder.setup([](appshell::App& app) -> std::expected<void, std::string> {
    app.state().manage(std::make_shared<AppState>());
    return {};
  });
  auto app = appshell::make_headless_app(test_context(), std::move(builder));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return one.
  EXPECT_TRUE(appshell::start_headless(*app).has_value());
  // Looked up before app is moved into the result, after which the local pointer is null. The cast
  // gives null if the window is of another type.
  auto main = std::dynamic_pointer_cast<appshell::HeadlessWindow>(app->window("main"));
  return {std::move(app), main};
}

// Returns a string error as its bare text, without JSON quotes, and an error object as dumped
// JSON. A call that unexpectedly succeeded is recorded as a failure, but the test goes on and
// compares the value it got.
std::string error_of(const CallOutcome& outcome) {
  EXPECT_FALSE(outcome.ok) << outcome.value.dump();
  return outcome.value.is_string() ? outcome.value.get<std::string>() : outcome.value.dump();
}

TEST(InvokeHandler, AnswersTheDispatchersOwnCommands) {
  auto started = start();
  auto& app = *started.app;
  auto hello = app.call("main", kPage, "greet", Json{{"name", "Ada"}});
  ASSERT_TRUE(hello.ok);
  EXPECT_EQ(hello.value, "Hello, Ada! Welcome to Larkspan!");

  auto info = app.call("main", kPage, "get_app_info");
  ASSERT_TRUE(info.ok);
  // Name and version come from test_context. The extra parentheses keep the commas inside the
  // braces from being read as separators of macro arguments.
  EXPECT_EQ(info.value, (Json{{"name", "Larkspan"}, {"version", "0.0.16"}, {"shell_version", "2.10.2"}}));

  auto system = app.call("main", kPage, "get_system_info");
  ASSERT_TRUE(system.ok);
  EXPECT_EQ(system.value["os"], "linux");
  EXPECT_EQ(system.value["arch"], "x86_64");
  EXPECT_EQ(system.value["platform"], "linux");
  // The expected value is read from the same machine with the same fallback, so the test does not
  // depend on a particular host name.
  EXPECT_EQ(system.value["hostname"], system_hostname().value_or("unknown"));
}

TEST(SystemInfo, AnUnreadableHostNameIsUnknown) {
  // The host name reader is passed in, so the fallback can be tested without touching the machine.
  // An empty optional becomes the text "unknown".
  auto info = system_info([] { return std::nullopt; });
  EXPECT_EQ(to_json(info).dump(), R"({"os":"linux","arch":"x86_64","platform":"linux","hostname":"unknown"})");
  EXPECT_EQ(system_info([] { return std::optional<std::string>("box"); }).hostname, "box");
}

TEST(InvokeHandler, RejectsUnknownNamesAndBadArgumentsWithTheShellTexts) {
  auto started = start();
  auto& app = *started.app;
  struct Row {
    const char* command;
    Json args;
    const char* error;
  };
  // Names are matched exactly: a capital letter or a trailing blank makes the command unknown.
  // Arguments are checked in order, so show_local_notification without either key reports the
  // title and reaches the body once a title is given. A missing key, a wrong type and a null for a
  // required text each have their own wording. An array in place of the argument object counts as
  // having no keys.
  const std::vector<Row> rows = {
      {"Greet", Json::object(), "Command Greet not found"},
      {"greet ", Json::object(), "Command greet  not found"},
      {"Get_local_agent_status", Json::object(), "Command Get_local_agent_status not found"},
      {"greet", Json::object(), "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", Json{{"name", 5}},
       "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
      {"set_local_clipboard", Json{{"content", nullptr}},
       "invalid args `content` for command `set_local_clipboard`: invalid type: null, expected a string"},
      {"show_local_notification", Json::object(),
       "invalid args `title` for command `show_local_notification`: command show_local_notification missing required "
       "key title"},
      {"show_local_notification", Json{{"title", "t"}},
       "invalid args `body` for command `show_local_notification`: command show_local_notification missing required "
       "key body"},
      {"register_local_hotkey", Json{{"accelerator", "F1"}, {"description", 3}},
       "invalid args `description` for command `register_local_hotkey`: invalid type: integer `3`, expected a string"},
      {"register_local_hotkey", Json{{"accelerator", " + "}}, "hotkey_accelerator_required"},
      {"unregister_local_hotkey", Json::array(),
       "invalid args `hotkeyId` for command `unregister_local_hotkey`: command unregister_local_hotkey missing "
       "required key hotkeyId"},
      // Asynchronous commands answer argument errors from their task, with the same texts.
      {"mobile_auth_sign_in_with_google", Json{{"payload", Json::object()}},
       "invalid args `payload` for command `mobile_auth_sign_in_with_google`: missing field `serverClientId`"},
      {"mobile_auth_sign_in_with_apple", Json::object(),
       "invalid args `payload` for command `mobile_auth_sign_in_with_apple`: command mobile_auth_sign_in_with_apple "
       "missing required key payload"},
      {"desktop_auth_sign_in_with_apple", Json{{"payload", {{"callbackScheme", "larkspan"}}}},
       "invalid args `payload` for command `desktop_auth_sign_in_with_apple`: missing field `startUrl`"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(error_of(app.call("main", kPage, row.command, row.args)), row.error) << row.command;
  // Nothing was registered by the rejected calls.
  EXPECT_EQ(app.call("main", kPage, "list_local_hotkeys").value, Json::array());
}

TEST(InvokeHandler, SignInCommandsRejectWithTheBareCode) {
  auto started = start();
  auto& app = *started.app;
  EXPECT_EQ(error_of(app.call("main", kPage, "mobile_auth_sign_in_with_google",
                              Json{{"payload", {{"serverClientId", "s"}, {"nonce", "n"}}}})),
            "unsupported_platform");
  // The unknown member "extra" is ignored, so the call gets past the payload check and fails on
  // the platform alone.
  EXPECT_EQ(error_of(app.call("main", kPage, "mobile_auth_sign_in_with_apple",
                              Json{{"payload", {{"nonce", "n"}, {"extra", true}}}})),
            "unsupported_platform");
  EXPECT_EQ(error_of(app.call("main", kPage, "desktop_auth_sign_in_with_apple",
                              Json{{"payload", {{"startUrl", "https://x/start"}, {"callbackScheme", "larkspan"}}}})),
            "unsupported_platform");
  // Clearing can be repeated, ignores arguments it does not know, and answers success with null,
  // unlike the sign-in commands above.
  for (int i = 0; i < 2; ++i) {
    auto cleared = app.call("main", kPage, "mobile_auth_clear_google_credential_state", Json{{"unrelated", 1}});
    ASSERT_TRUE(cleared.ok);
    EXPECT_TRUE(cleared.value.is_null());
  }
}

TEST(InvokeHandler, HotkeyCommandsRoundTripAndEmitToTheWebViews) {
  auto started = start();
  auto& app = *started.app;
  auto first = app.call("main", kPage, "register_local_hotkey", Json{{"accelerator", " Ctrl + Shift + K "}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value["accelerator"], "ctrl+shift+k");
  EXPECT_TRUE(first.value["description"].is_null());
  EXPECT_TRUE(first.value["action"].is_null());
  EXPECT_TRUE(std::regex_match(first.value["id"].get<std::string>(), std::regex("local-[0-9a-f]{16}")));
  // An explicit null description is accepted like an absent one. The accelerator equals the
  // normalised form of the first, so both entries answer the same dispatch later.
  auto second = app.call("main", kPage, "register_local_hotkey",
                         Json{{"accelerator", "ctrl+shift+k"}, {"description", nullptr}, {"action", "go"}});
  ASSERT_TRUE(second.ok);

  auto list = app.call("main", kPage, "list_local_hotkeys");
  // Two objects in braces build a JSON array here, in registration order.
  EXPECT_EQ(list.value, (Json{first.value, second.value}));

  auto none = app.call("main", kPage, "dispatch_local_hotkey", Json{{"accelerator", "ctrl+k"}});
  EXPECT_EQ(none.value, Json::array());
  auto matched = app.call("main", kPage, "dispatch_local_hotkey", Json{{"accelerator", "CTRL+SHIFT+k"}});
  EXPECT_EQ(matched.value, (Json{first.value, second.value}));
  auto events = started.main->events();
  // Two dispatches have run, but the one for "ctrl+k" matched nothing and so emitted nothing. The
  // matching one sends a single event whose payload is the whole array it also returns.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "larkspan://local-hotkey");
  EXPECT_EQ(events[0].payload, matched.value);

  // The argument is named hotkeyId, while the result spells the same value hotkey_id.
  auto removed = app.call("main", kPage, "unregister_local_hotkey", Json{{"hotkeyId", second.value["id"]}});
  EXPECT_EQ(removed.value["ok"], true);
  EXPECT_EQ(removed.value["hotkey_id"], second.value["id"]);
  // This test runs on the real clock. If both registrations fell into the same millisecond they
  // share an id, and removing the second removes the first too, leaving 0 entries; otherwise 1 is
  // left.
  EXPECT_EQ(app.call("main", kPage, "list_local_hotkeys").value.size(),
            first.value["id"] == second.value["id"] ? 0u : 1u);
}

TEST(OwnPlugins, RejectWithTheErrorObjectAfterReadingThePayload) {
  auto started = start();
  auto& app = *started.app;
  // The plugin commands reject with an object holding a code and a message, whereas the
  // application's own sign-in commands reject with the bare code string.
  const Json calendar = {{"code", "unsupported_platform"},
                         {"message", "Calendar mirroring is only available on macOS, iOS, and Android"}};
  for (const char* command :
       {"plugin:calendar-mirror|get_permission_status", "plugin:calendar-mirror|request_permission"}) {
    auto outcome = app.call("main", kPage, command);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, calendar) << command;
  }
  EXPECT_EQ(
      app.call("main", kPage, "plugin:calendar-mirror|sync_snapshot", Json{{"payload", {{"events", Json::array()}}}})
          .value,
      calendar);
  // A complete event with one unknown member. It must be accepted by the decoder, so that the call
  // fails with the platform error and not with an argument error.
  const Json event = {{"id", "e"},
                      {"taskId", "t"},
                      {"title", "T"},
                      {"notes", "a\nb"},
                      {"startAt", "s"},
                      {"endAt", "e"},
                      {"deepLink", "larkspan://task/t"},
                      {"updatedAt", "u"},
                      {"extra", 1}};
  EXPECT_EQ(
      app.call("main", kPage, "plugin:calendar-mirror|sync_snapshot", Json{{"payload", {{"events", {event}}}}}).value,
      calendar);
  // The payload is decoded before the platform answer is given, so a faulty event yields the
  // argument text in place of the calendar object. The path goes down into the list: the missing
  // member belongs to the event, but the text names the argument "payload".
  Json without_update = event;
  without_update.erase("updatedAt");
  EXPECT_EQ(error_of(app.call("main", kPage, "plugin:calendar-mirror|sync_snapshot",
                              Json{{"payload", {{"events", {without_update}}}}})),
            "invalid args `payload` for command `plugin:calendar-mirror|sync_snapshot`: missing field `updatedAt`");
  // Null does not pass as a text for notes, in contrast to the description of
  // register_local_hotkey.
  Json null_notes = event;
  null_notes["notes"] = nullptr;
  EXPECT_EQ(error_of(app.call("main", kPage, "plugin:calendar-mirror|sync_snapshot",
                              Json{{"payload", {{"events", {null_notes}}}}})),
            "invalid args `payload` for command `plugin:calendar-mirror|sync_snapshot`: invalid type: null, expected a "
            "string");
}

// The mobile-auth commands are granted to no web view, so they are called on the plugin directly.
CallOutcome call_plugin(appshell::App& app, const std::function<bool(appshell::Invocation&)>& handler,
                        const std::string& command, Json args, bool* handled = nullptr) {
  std::promise<CallOutcome> done;
  appshell::Invocation invocation;
  invocation.command = command;
  invocation.args = std::move(args);
  invocation.app = &app;
  // The responder holds a reference to the local promise. That works because a handled call is
  // waited for below before this function returns, even if the answer comes from another thread.
  invocation.responder = std::make_shared<appshell::Responder>([&done](bool ok, Json value) {
    done.set_value(CallOutcome{ok, std::move(value)});
  });
  bool took = handler(invocation);
  if (handled) *handled = took;
  // A handler that declines the command does not answer it, so waiting on the future here would
  // block for good.
  if (!took) return CallOutcome{false, "not handled"};
  return done.get_future().get();
}

TEST(OwnPlugins, MobileAuthAnswersAsTheDesktopImplementationDoes) {
  auto started = start();
  auto& app = *started.app;
  auto google = call_plugin(app, mobile_auth::handle_mobile_auth_command, "plugin:mobile-auth|sign_in_with_google",
                            Json{{"payload", {{"serverClientId", "s"}, {"nonce", "n"}}}});
  EXPECT_FALSE(google.ok);
  EXPECT_EQ(google.value.dump(),
            R"({"code":"unsupported_platform","message":"Google native sign-in is only available on Android"})");
  // The payload is an array in this call, and it is decoded as well as the object form: the answer
  // is the platform error, not an argument error.
  auto apple = call_plugin(app, mobile_auth::handle_mobile_auth_command, "plugin:mobile-auth|sign_in_with_apple",
                           Json{{"payload", Json::array({"n"})}});
  EXPECT_EQ(apple.value["message"], "Apple native sign-in is only available on iOS");
  auto cleared = call_plugin(app, mobile_auth::handle_mobile_auth_command,
                             "plugin:mobile-auth|clear_google_credential_state", Json{{"unrelated", 1}});
  EXPECT_TRUE(cleared.ok);
  EXPECT_TRUE(cleared.value.is_null());
  EXPECT_EQ(
      error_of(call_plugin(app, mobile_auth::handle_mobile_auth_command, "plugin:mobile-auth|sign_in_with_google",
                           Json{{"payload", Json::object()}})),
      "invalid args `payload` for command `plugin:mobile-auth|sign_in_with_google`: missing field `serverClientId`");
  // Starts as true, so the false checked below must have been written by call_plugin. Only the
  // case of the name differs from a known command.
  bool handled = true;
  call_plugin(app, mobile_auth::handle_mobile_auth_command, "plugin:mobile-auth|Sign_In_With_Apple", Json::object(),
              &handled);
  EXPECT_FALSE(handled);
}

TEST(OwnPlugins, SetupKeepsAnExistingState) {
  auto started = start();
  auto& app = *started.app;
  // The setup callback in start manages AppState alone, so this object was put there by the
  // plugin. Running setup again must leave the same object in place; comparing pointers would
  // reveal a replacement with equal content.
  auto before = app.state().get<mobile_auth::MobileAuth>();
  ASSERT_NE(before, nullptr);
  mobile_auth::setup(app);
  EXPECT_EQ(app.state().get<mobile_auth::MobileAuth>(), before);
}

// A table of made-up rows to watch the frame itself.
struct Frame : testing::Test {
  // One set_value on this promise wakes each body that waits on the shared future below, which has
  // to be declared after the promise it is taken from.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<CommandSpec> table;
  // The handler reads the table through this at each call, so the application can start with it
  // empty and SetUp can fill it before the first call. As the last member, started is destroyed
  // first, while the table and the future used by the bodies still exist.
  Started started = start([this](appshell::Invocation& invocation) { return dispatch_command(table, invocation); });

  void SetUp() override {
    table.push_back(waiting_command("slow", {}, [this](appshell::App&, const CommandArgs&) -> CommandResult {
      released.wait();
      return Json("slow done");
    }));
    // Held and quick return their argument in the same way, but held waits for the release first.
    // That lets a test have one call pending while another is answered.
    table.push_back({"held",
                     CommandKind::Async,
                     {required_arg("name", ArgType::Text)},
                     [this](appshell::App&, const CommandArgs& args) -> CommandResult {
                       released.wait();
                       return Json(args.text("name"));
                     }});
    table.push_back({"quick",
                     CommandKind::Async,
                     {required_arg("name", ArgType::Text)},
                     [](appshell::App&, const CommandArgs& args) -> CommandResult { return Json(args.text("name")); }});
    table.push_back(agent_blocking_command(
        "panics", {}, [](appshell::App&, const CommandArgs&) -> CommandResult { throw std::runtime_error("boom"); }));
    // One throwing body is shared by four kinds of command, so a difference in the error text
    // comes from the kind or its failure form, not from the body.
    auto boom = [](appshell::App&, const CommandArgs&) -> CommandResult { throw std::runtime_error("boom"); };
    table.push_back(quick_command("quick_throws", {}, boom));
    table.push_back(waiting_command("waiting_throws", {}, boom));
    table.push_back(async_command("async_throws", {}, boom));
    // With bare set, the rejection is the code alone, "failed", and the exception text "boom" is
    // left out.
    table.push_back(blocking_command("bare_throws", {}, boom, FailureForm{.code = "failed", .bare = true}));
    table.push_back(agent_blocking_command(
        "blocking_ok", {optional_arg("n", ArgType::U32, 7)},
        [](appshell::App&, const CommandArgs& args) -> CommandResult { return Json(*args.opt_u32("n") + 1); }));
  }
};

TEST_F(Frame, ASynchronousCommandThatWaitsHoldsItsCallButNotTheDeliveringThread) {
  auto& app = *started.app;
  std::promise<CallOutcome> slow;
  // submit is used because call waits for the answer, and this command gives none until the
  // release further down. The reference to the local promise holds, since the test waits for its
  // result at the end.
  app.submit("main", kPage, "slow", Json::object(), [&slow](bool ok, Json value) {
    slow.set_value(CallOutcome{ok, std::move(value)});
  });
  bool ran = false;
  // The flag is a plain bool read on the next line, so the test relies on call_on_main having run
  // the closure by the time it returns. If the waiting command blocked the main loop, the test
  // would hang here.
  app.runtime().call_on_main([&ran] { ran = true; });  // the main loop still turns
  EXPECT_TRUE(ran);
  release.set_value();
  EXPECT_EQ(slow.get_future().get().value, "slow done");
}

TEST_F(Frame, AsynchronousResultsReachTheirOwnCalls) {
  auto& app = *started.app;
  std::promise<CallOutcome> held;
  app.submit("main", kPage, "held", Json{{"name", "first"}}, [&held](bool ok, Json value) {
    held.set_value(CallOutcome{ok, std::move(value)});
  });
  // This call comes back before the release, so a pending asynchronous command must not hold up a
  // later one. The names differ to show that each answer reaches its own caller.
  auto quick = app.call("main", kPage, "quick", Json{{"name", "second"}});  // answered while "held" waits
  EXPECT_EQ(quick.value, "second");
  release.set_value();
  EXPECT_EQ(held.get_future().get().value, "first");
  EXPECT_EQ(error_of(app.call("main", kPage, "quick", Json{{"name", false}})),
            "invalid args `name` for command `quick`: invalid type: boolean `false`, expected a string");
}

TEST_F(Frame, AFailedBlockingPartRejectsWithTheRuntimesTextAndSparesOtherCalls) {
  auto& app = *started.app;
  EXPECT_EQ(error_of(app.call("main", kPage, "panics")), "agentd_blocking_task_failed:task panicked: boom");
  // Null selects the default of an optional argument: 7 + 1 = 8. With 1 given, the result is 2.
  // Both calls follow a body that threw, which shows that the failure stayed with its own call.
  EXPECT_EQ(app.call("main", kPage, "blocking_ok", Json{{"n", nullptr}}).value, 8);
  EXPECT_EQ(app.call("main", kPage, "blocking_ok", Json{{"n", 1}}).value, 2);
  release.set_value();
}

TEST_F(Frame, AThrowingBodyRejectsWithOneTextWhateverItsKind) {
  auto& app = *started.app;
  // These three kinds share the prefix "command_failed", while the agent kind tested above reports
  // "agentd_blocking_task_failed" before the same panic text.
  for (const char* command : {"quick_throws", "waiting_throws", "async_throws"})
    EXPECT_EQ(error_of(app.call("main", kPage, command)), "command_failed:task panicked: boom") << command;
  EXPECT_EQ(error_of(app.call("main", kPage, "bare_throws")), "failed");
  release.set_value();
}

}  // namespace
}  // namespace larkspan
