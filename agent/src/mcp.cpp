/*
 * Lists the servers in the "mcpServers" object of the MCP config as capability summaries sorted by
 * name. Text that does not parse, or has another shape, gives an empty list rather than an error.
 */
#include "agent/mcp.hpp"

#include <algorithm>

#include "agent/home.hpp"
#include "base/json_decode.hpp"

namespace larkspan::agent {

std::vector<LocalCapabilitySummary> list_mcp_json_servers(const std::filesystem::path& home) {
  std::vector<LocalCapabilitySummary> list;
  const auto config = json::parse_json(read_text_file(home / std::string(kMcpFileName)));
  if (!config || !config->is_object()) return list;
  const auto servers = config->find("mcpServers");
  if (servers == config->end() || !servers->is_object()) return list;

  for (const auto& [name, server] : servers->items()) {
    LocalCapabilitySummary s;
    s.name = name;
    s.label = name;
    s.enabled = true;
    s.source = std::string(kDefaultCapabilitySource);
    // An entry that is not an object is still listed, enabled and without a description.
    if (server.is_object()) {
      const auto url = server.find("url");
      const auto command = server.find("command");
      // A string url wins over a command; a url of another type falls through to the command.
      if (url != server.end() && url->is_string()) {
        s.description = "HTTP " + url->get<std::string>();
      } else if (command != server.end() && command->is_string()) {
        s.description = "stdio " + command->get<std::string>();
      }
      const auto enabled = server.find("enabled");
      // Only a JSON boolean changes the default, so the string "false" leaves the server enabled.
      if (enabled != server.end() && enabled->is_boolean()) s.enabled = enabled->get<bool>();
    }
    list.push_back(std::move(s));
  }
  // The object already iterates in key order; sorting keeps the rule explicit.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return list;
}

std::vector<LocalCapabilitySummary> list_mcp_json_servers() { return list_mcp_json_servers(agent_home_dir()); }

}  // namespace larkspan::agent
