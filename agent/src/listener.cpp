/*
 * Decides from /proc, without connecting, whether what listens on a local TCP port can be taken
 * for this user's daemon. The listening sockets of the port are gathered from the IPv4 and IPv6
 * tables, their owners are compared with the effective uid, and only then is a given pid tied to
 * one of them. The socket inode joins the two halves: the tables print it for each socket, and the
 * fd links of a process name it. An empty result means no objection, which includes a port nobody
 * listens on.
 */
#include "agent/listener.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "agent/lifecycle.hpp"

namespace larkspan::agent {
namespace {

struct Listener {
  uint32_t uid = 0;
  uint64_t inode = 0;
};

std::optional<uint64_t> hex_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be consumed: "1F90" gives 8080, while "1F90x", an empty text, a sign or a
  // value beyond 64 bits gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> dec_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The kernel prints each 32-bit word of an address as the number it is in memory, so the words to
// look for are the network-order values read the same way.
bool reaches_loopback_v4(std::string_view address) {
  const auto word = hex_number(address);
  return word && (*word == htonl(INADDR_LOOPBACK) || *word == htonl(INADDR_ANY));
}

bool reaches_loopback_v6(std::string_view address) {
  if (address.size() != 32) return false;
  std::array<uint32_t, 4> words{};
  for (size_t i = 0; i < 4; ++i) {
    const auto word = hex_number(address.substr(i * 8, 8));
    if (!word) return false;
    words[i] = static_cast<uint32_t>(*word);
  }
  const bool any = words == std::array<uint32_t, 4>{0, 0, 0, 0};
  const bool mapped = words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) && words[3] == htonl(INADDR_LOOPBACK);
  return any || mapped;  // "::" takes IPv4 connections too unless it is IPv6-only
}

// The listening sockets of one table (/proc/net/tcp or tcp6) that a connection to 127.0.0.1:port
// can reach.
void collect_listeners(const char* table, bool v6, uint16_t port, std::vector<Listener>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // Queues and timer each hold two numbers joined by a colon without a space, so each is one
    // token and the inode is the tenth.
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != "0A") continue;  // TCP_LISTEN
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    // The port is hexadecimal too but already in host order, so "0100007F:1F90" is compared as
    // 8080 without a byte swap.
    const auto local_port = hex_number(std::string_view(local).substr(colon + 1));
    if (!local_port || *local_port != port) continue;
    const std::string_view address = std::string_view(local).substr(0, colon);
    if (!(v6 ? reaches_loopback_v6(address) : reaches_loopback_v4(address))) continue;
    const auto owner = dec_number(uid);
    const auto node = dec_number(inode);
    if (!owner || !node) continue;
    out.push_back(Listener{static_cast<uint32_t>(*owner), *node});
  }
}

// The daemon is Node.js running the daemon script: one of its arguments names the script.
bool runs_daemon_script(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string argument;
  // Arguments in cmdline are separated by NUL bytes, so this yields one argument at a time, spaces
  // included.
  while (std::getline(in, argument, '\0')) {
    if (std::filesystem::path(argument).filename() == kAgentdScriptName) return true;
  }
  return false;
}

bool holds_socket(uint32_t pid, const std::vector<Listener>& listeners) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  // A process that has exited, or whose descriptors this user may not list, counts as not holding
  // the socket.
  if (fds == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(fds);
    if (entry == nullptr) break;
    char target[64];
    const std::string link = dir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Entries such as "." and ".." are not links, so readlink fails on them and they are passed
    // over.
    if (n <= 0) continue;
    const std::string_view text(target, static_cast<size_t>(n));
    if (!text.starts_with("socket:[") || !text.ends_with("]")) continue;
    // Eight characters precede the number and one follows: "socket:[12345]" has 14, so 14 - 9 = 5
    // are taken, "12345".
    const auto inode = dec_number(text.substr(8, text.size() - 9));
    for (const auto& listener : listeners) found = found || (inode && *inode == listener.inode);
  }
  ::closedir(fds);
  return found;
}

}  // namespace

std::expected<void, std::string> check_agentd_listener(uint16_t port, std::optional<uint32_t> pid) {
  if (port == 0) return {};
  std::vector<Listener> listeners;
  collect_listeners("/proc/net/tcp", false, port, listeners);
  collect_listeners("/proc/net/tcp6", true, port, listeners);
  if (listeners.empty()) return {};
  const uid_t self = ::geteuid();
  // One foreign owner is enough to refuse, even if another matching socket is ours.
  for (const auto& listener : listeners) {
    if (listener.uid != self) {
      return std::unexpected("port " + std::to_string(port) + " is held by another user (uid " +
                             std::to_string(listener.uid) + ")");
    }
  }
  if (!pid) return {};
  const std::string named = "process " + std::to_string(*pid) + " named in " + std::string(kRuntimeFileName);
  std::error_code ec;
  // The error_code overload makes a failed lookup read as "not running" instead of throwing.
  if (*pid == 0 || !std::filesystem::exists("/proc/" + std::to_string(*pid), ec))
    return std::unexpected(named + " is not running");
  if (!runs_daemon_script(*pid)) return std::unexpected(named + " is not the agent daemon");
  if (!holds_socket(*pid, listeners))
    return std::unexpected(named + " does not listen on port " + std::to_string(port));
  return {};
}

}  // namespace larkspan::agent
