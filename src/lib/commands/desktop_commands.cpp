// The rows of the desktop-service commands: shell locale, clipboard, toast and the hotkey registry.
#include <memory>

#include "lib/clipboard.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/commands/powershell.hpp"
#include "appshell/plugin_support.hpp"
#include "lib/hotkeys.hpp"
#include "lib/notification.hpp"
#include "shell/shell_commands.hpp"
#include "state/app_state.hpp"

namespace larkspan {
namespace {

// The registry commands take AppState from the managed-state store, never from the arguments.
CommandBody with_state(std::string name,
                       std::function<CommandResult(appshell::App&, AppState&, const CommandArgs&)> body) {
  // Name and body are moved into the returned closure, so each row owns what it needs and holds no
  // reference to the temporaries of the row list.
  return [name = std::move(name), body = std::move(body)](appshell::App& app, const CommandArgs& args) {
    // The state is looked up on each call and not when the table is built, so the rows can be made
    // before an AppState is stored. Without one the call is rejected with a text made from the
    // command's name, and the body never runs.
    auto state = app.state().get<AppState>();
    if (!state) return reject_with(state_missing_text(name));
    return body(app, *state, args);
  };
}

// Folds a call that yields Json or an error text into one CommandResult. Both sides are moved out
// of the parameter, which is why it is taken by value.
CommandResult from_text_result(std::expected<appshell::Json, std::string> result) {
  if (!result) return reject_with(std::move(result.error()));
  return std::move(*result);
}

// Goes through ordered_json because it keeps keys in the order to_json inserts them, where plain
// nlohmann::json would sort them by name. Starting from array() makes an empty list come out as []
// and not as null.
appshell::RawJson hotkey_list(const std::vector<LocalHotkey>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& h : list) out.push_back(to_json(h));
  return in_field_order(out);
}

}  // namespace

// Builds a fresh table on each call, with rows in the order they are pushed. The locale rows use
// only the App, the three PowerShell rows share one builder, and the registry rows are wrapped by
// with_state.
std::vector<CommandSpec> desktop_service_commands() {
  using appshell::App;
  std::vector<CommandSpec> rows;
  rows.push_back({"get_shell_locale", CommandKind::Quick, {}, [](App& app, const CommandArgs&) {
                    return from_text_result(get_shell_locale(app));
                  }});
  rows.push_back(
      {"set_shell_locale",
       CommandKind::Quick,
       {required_arg("locale", ArgType::Text)},
       [](App& app, const CommandArgs& args) { return from_text_result(set_shell_locale(app, args.text("locale"))); }});

  // The clipboard and the toast run PowerShell and wait for it to exit: off the main thread, within the
  // program's deadline counted from the call's arrival. A call refused a thread fails with the
  // command's own code.
  const auto powershell_row = [](std::string code, std::string name, std::vector<ArgSpec> args, CommandBody body) {
    CommandSpec spec = with_plan(waiting_command(std::move(name), std::move(args), std::move(body)),
                                 WaitPlan{kPowerShellTimeout, false});
    // Each row brings its own code, so it is set here and not in the shared plan. The second
    // member is bare, which is false for these rows and true for the desktop sign-in row.
    spec.failure = FailureForm{std::move(code), false};
    return spec;
  };
  rows.push_back(
      powershell_row("clipboard_read_failed", "get_local_clipboard", {}, [](App&, const CommandArgs&) -> CommandResult {
        // The search is made anew for each call, so a PATH changed within the process counts from
        // the next call on.
        auto content = get_local_clipboard(default_program_search());
        if (!content) return reject_with(content.error());
        return Json{{"ok", true}, {"content", *content}};
      }));
  rows.push_back(powershell_row("clipboard_write_failed", "set_local_clipboard",
                                {required_arg("content", ArgType::Text)},
                                [](App&, const CommandArgs& args) -> CommandResult {
                                  auto done = set_local_clipboard(default_program_search(), args.text("content"));
                                  if (!done) return reject_with(done.error());
                                  return Json{{"ok", true}};
                                }));
  rows.push_back(powershell_row("notification_failed", "show_local_notification",
                                {required_arg("title", ArgType::Text), required_arg("body", ArgType::Text)},
                                [](App&, const CommandArgs& args) -> CommandResult {
                                  auto done = show_local_notification(default_program_search(), args.text("title"),
                                                                      args.text("body"));
                                  if (!done) return reject_with(done.error());
                                  return Json{{"ok", true}};
                                }));

  rows.push_back(
      {"register_local_hotkey",
       CommandKind::Quick,
       {required_arg("accelerator", ArgType::Text), optional_arg("description", ArgType::Text),
        optional_arg("action", ArgType::Text)},
       with_state("register_local_hotkey", [](App&, AppState& state, const CommandArgs& args) -> CommandResult {
         // A description or action without a value is stored that way and shows up as JSON null in
         // the reply. The entry comes back with its accelerator in normalised form, so it can
         // differ from the text that was sent.
         auto entry = register_local_hotkey(state, args.text("accelerator"), args.opt_text("description"),
                                            args.opt_text("action"));
         // An accelerator with nothing left after normalising, such as " + ", ends here with
         // hotkey_accelerator_required.
         if (!entry) return reject_with(entry.error());
         return in_field_order(to_json(*entry));
       })});
  rows.push_back({"list_local_hotkeys",
                  CommandKind::Quick,
                  {},
                  with_state("list_local_hotkeys", [](App&, AppState& state, const CommandArgs&) -> CommandResult {
                    // The list is a copy taken inside the registry access, so the JSON is built
                    // without touching shared data.
                    auto list = list_local_hotkeys(state);
                    if (!list) return reject_with(list.error());
                    return hotkey_list(*list);
                  })});
  rows.push_back(
      {"unregister_local_hotkey",
       CommandKind::Quick,
       {required_arg("hotkeyId", ArgType::Text)},
       with_state("unregister_local_hotkey", [](App&, AppState& state, const CommandArgs& args) -> CommandResult {
         // An unknown id is no error: the reply then has ok true and removed false, and only a
         // failed registry access is rejected.
         auto removed = unregister_local_hotkey(state, args.text("hotkeyId"));
         if (!removed) return reject_with(removed.error());
         return in_field_order(to_json(*removed));
       })});
  rows.push_back(
      {"dispatch_local_hotkey",
       CommandKind::Quick,
       {required_arg("accelerator", ArgType::Text)},
       with_state("dispatch_local_hotkey", [](App& app, AppState& state, const CommandArgs& args) -> CommandResult {
         // This registry row also needs the App, for its event bus. Matching entries are both
         // emitted and returned; without a match the reply is [] and no event is sent.
         auto matches = dispatch_local_hotkey(state, app.events(), args.text("accelerator"));
         if (!matches) return reject_with(matches.error());
         return hotkey_list(*matches);
       })});
  return rows;
}

}  // namespace larkspan
