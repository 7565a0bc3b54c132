/*
 * Has the local daemon do the managed Python work: each call first ensures that a daemon runs,
 * hands back the start error unchanged if that fails, and otherwise sends one RPC with the long
 * read timeout.
 */
#include "agent/managed_python.hpp"

#include "agent/lifecycle.hpp"
#include "agent/rpc_client.hpp"

namespace larkspan::agent {

std::expected<nlohmann::json, Error> ensure_local_managed_python() {
  if (auto started = ensure_agentd_running(); !started) return std::unexpected(started.error());
  return call_agentd_rpc("ensure_managed_python", nlohmann::json::object(), kAgentdLongReadTimeoutSecs);
}

std::expected<nlohmann::json, Error> setup_local_python_skill_env(const std::string& name) {
  if (auto started = ensure_agentd_running(); !started) return std::unexpected(started.error());
  return call_agentd_rpc("setup_python_skill_env", nlohmann::json{{"name", name}}, kAgentdLongReadTimeoutSecs);
}

}  // namespace larkspan::agent
