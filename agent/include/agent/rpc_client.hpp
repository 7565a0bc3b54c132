// The loopback client of the local agent daemon: the health probe ("GET /health") and the method
// call ("POST /rpc"). Each exchange opens its own connection, asks the daemon to close it, reads
// until it does and judges the answer by its body alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/home.hpp"
#include "base/error.hpp"

namespace larkspan::agent {

using Json = nlohmann::json;

// Deadlines of the method calls, in seconds: each covers the whole exchange (connecting, sending,
// reading the answer to its end), however the peer paces its bytes.
inline constexpr unsigned kAgentdReadTimeoutSecs = 5;
inline constexpr unsigned kAgentdLongReadTimeoutSecs = 1800;

// The probe's deadline.
inline constexpr std::chrono::milliseconds kAgentdProbeTimeout{500};

// The largest answer read from the daemon; a larger one fails the call instead of filling memory.
inline constexpr size_t kAgentdMaxAnswerBytes = 64u << 20;

// The 60 bytes of the health request.
inline constexpr std::string_view kAgentdHealthRequest =
    "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// How a call to the daemon failed, set where it failed (never read back from the text, which stays the
// wire form the page gets).
enum class AgentdFailure {
  Answer,    // the daemon answered with an error of its own; or the call could not be made (params)
  NoResult,  // the daemon answered without a "result"
  Gone,      // the daemon is gone: no connection, the exchange broke off, an answer that is not HTTP/JSON,
             // the program replaced it mid-call, or it answered that it was replaced ("daemon_replaced:")
  Unsent,    // the daemon had been replaced (or the program quits) before the call was sent
  Deadline,  // no complete answer within the call's deadline: slow, not gone
  TooLarge,  // the answer passed kAgentdMaxAnswerBytes: it answered
};

// A failed call: its wire text (Error) and how it failed.
struct AgentdError : Error {
  AgentdFailure failure = AgentdFailure::Answer;
};

AgentdError agentd_error(AgentdFailure failure, std::string code);
AgentdError agentd_error(AgentdFailure failure, std::string code, std::string detail);

// True when something at 127.0.0.1:port answers the health request and closes the connection
// without a socket error (any status, an empty answer included). Port 0 is false without connecting,
// and so is a listener that is not this user's (or, with a pid, not that daemon process's).
bool probe_agentd_health(uint16_t port);
bool probe_agentd_health(uint16_t port, std::optional<uint32_t> pid);
bool probe_agentd_health(const RuntimeMeta& meta);

// Calls `method` with `params` on the daemon named by a freshly loaded RuntimeMeta and returns the
// reply's "result". Never starts the daemon, and sends nothing to a listener that is not this user's
// daemon (agentd_connect_failed with the reason). Errors: agentd_connect_failed, agentd_request_*
// (the detail says when the deadline passed or the answer was larger than kAgentdMaxAnswerBytes),
// agentd_invalid_http_response, agentd_invalid_json_response, the daemon's own error text,
// agentd_rpc_failed, agentd_missing_result.
std::expected<Json, AgentdError> call_agentd_rpc(std::string_view method, const Json& params,
                                                 unsigned read_timeout_secs);

// The same with the deadline given: a command's call counts it from the request's arrival, so time spent
// waiting for a thread is not added to it. `read_timeout_secs` names the budget in the failure text.
std::expected<Json, AgentdError> call_agentd_rpc(std::string_view method, const Json& params,
                                                 unsigned read_timeout_secs,
                                                 std::chrono::steady_clock::time_point deadline);

// The same against a given record, for callers that already hold one.
std::expected<Json, AgentdError> call_agentd_rpc(const RuntimeMeta& meta, std::string_view method, const Json& params,
                                                 unsigned read_timeout_secs);
std::expected<Json, AgentdError> call_agentd_rpc(const RuntimeMeta& meta, std::string_view method, const Json& params,
                                                 unsigned read_timeout_secs,
                                                 std::chrono::steady_clock::time_point deadline);

// How a daemon that was replaced answers a call for a process it handed over to the daemon that follows
// it: "daemon_replaced:<process id> is followed by the daemon that replaced this one".
inline constexpr std::string_view kAgentdReplacedAnswer = "daemon_replaced:";

// What a call to a daemon that the program replaced fails with, after "agentd_request_read_failed:".
inline constexpr std::string_view kAgentdReplacedDetail = "the daemon was replaced before it answered";

// The program has replaced the daemon `daemon` names (same port and pid) with another: every call under
// way to it ends at once ("agentd_request_read_failed:" and kAgentdReplacedDetail), and one about to be
// sent to it is not sent ("agentd_request_write_failed:" and kAgentdReplacedUnsentDetail). A stopped daemon
// would otherwise hold them to their deadlines (a wait for up to 1800 s), and whatever it answers after
// the hand-over is void.
void abandon_agentd_calls(const RuntimeMeta& daemon);

// What a call fails with, after "agentd_request_write_failed:", when the daemon it was about to go to had
// been replaced already: nothing was sent, so any call may be asked of the daemon that follows.
inline constexpr std::string_view kAgentdReplacedUnsentDetail = "the daemon was replaced before the call was sent";

// The program takes back a daemon it gave up on (abandon_agentd_calls) because none came to replace it and
// this one answers again: calls to it are sent once more.
void readmit_agentd(const RuntimeMeta& daemon);

// Whether a failed call was never sent because its daemon had been replaced.
bool unsent_agentd_call(const AgentdError& error);

// Whether a failed call lost its daemon (gone, closed the connection, replaced) rather than got an
// answer or ran out of time: a caller may ask the daemon that follows it again.
bool lost_agentd(const AgentdError& error);

// The program is quitting: every call under way ends at once (as one to a replaced daemon does), none is
// sent any more, and the waits of a start or a stop end at their next pause.
void end_agentd_calls();

// Pauses for `pause`, or less when end_agentd_calls() comes meanwhile: false then (and from then on).
bool pause_unless_agentd_ended(std::chrono::milliseconds pause);

// The reply's "result" member, or "agentd_missing_result" when it is absent.
std::expected<Json, AgentdError> take_agentd_result(std::optional<Json> result);

// The request bytes of a method call (head and body); "agentd_request_encode_failed:" when the
// params cannot be encoded (a string that is not UTF-8).
std::expected<std::string, Error> build_agentd_rpc_request(std::string_view token, std::string_view method,
                                                           const Json& params);

// Turns the raw answer bytes into the result or the error string.
std::expected<Json, AgentdError> parse_agentd_rpc_answer(std::string_view answer);

// The operating system's text for an error number, with the number: "Connection refused (os error 111)".
std::string os_error_text(int error_number);

}  // namespace larkspan::agent
