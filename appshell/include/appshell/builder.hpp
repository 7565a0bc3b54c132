// Assembling the application: plugins in order, the own command handler, the setup hook.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/invocation.hpp"
#include "appshell/plugin.hpp"

namespace appshell {

using SetupHook = std::function<std::expected<void, std::string>(App&)>;

// Only collects the parts: setters return the builder itself so calls chain, and nothing is run
// here.
class Builder {
 public:
  Builder& plugin(Plugin plugin) {
    // Keeps call order; a plugin added twice is stored twice.
    m_plugins.push_back(std::move(plugin));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler) {
    // A second call replaces the earlier handler, unlike plugin(), which appends.
    m_invoke_handler = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
  }

  const std::vector<Plugin>& plugins() const { return m_plugins; }
  const InvokeHandler& handler() const { return m_invoke_handler; }
  const SetupHook& setup_hook() const { return m_setup; }

 private:
  std::vector<Plugin> m_plugins;
  // Empty until set, as is m_setup; calling an empty std::function throws std::bad_function_call,
  // so test it first.
  InvokeHandler m_invoke_handler;
  SetupHook m_setup;
};

}  // namespace appshell
