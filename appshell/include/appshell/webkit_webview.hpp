// The web views of the application's windows: one WebKit context with the app scheme, the bridge and
// the event delivery. GTK/WebKit types stay in the .cpp files.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "appshell/context.hpp"
#include "appshell/shell_app.hpp"

typedef struct _GtkWidget GtkWidget;

namespace appshell {

class WebViews {
 public:
  WebViews(ShellApp& app, bool automation);
  ~WebViews();
  WebViews(const WebViews&) = delete;
  WebViews& operator=(const WebViews&) = delete;

  // A web view for the window `config.label`, loading its page, registered for events.
  GtkWidget* create(const WindowConfig& config);
  // Stops delivering events to the view of `label` (its window is going away).
  void forget(const std::string& label);
  // Before a window goes: hides it and gives its page a bounded moment (2 s) to end what it holds,
  // then runs `then` on the main thread. Never blocks; call on the main thread.
  void before_close(const std::string& label, std::function<void()> then);
  // The same for every window at once (the program is quitting), under one deadline.
  void before_close_all(std::function<void()> then);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace appshell
