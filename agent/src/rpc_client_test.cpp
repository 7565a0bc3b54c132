/*
 * Runs the agentd client against loopback servers that give scripted answers, and checks both the
 * bytes the client sends and the value or error it returns. Tables of cases cover the request
 * text, the health probe and the parsing of replies; single tests cover deadlines, size and depth
 * limits, encoding and replacement of a daemon. Tests that call by method name first write a
 * runtime record into a temporary home, because the client looks up port and token there. The
 * server has to exist before the record is written, since its port goes into it.
 */
#include "agent/rpc_client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <string>

#include "agent/testing/loopback_server.hpp"
#include "agent/testing/temp_home.hpp"

namespace larkspan::agent {
namespace {

using testing::Answer;
using testing::LoopbackServer;
using testing::TempAgentHome;

// A port on which nothing listens: bound once, then released.
uint16_t closed_port() {
  auto server = std::make_unique<LoopbackServer>(testing::close_answer());
  // Read while the server still exists; once reset() has run, only this copy of the number is
  // left.
  const uint16_t port = server->port();
  server.reset();
  return port;
}

// The count is the sum of the lines with their line ends: 22 for the request line, 17 for Host, 19
// for Connection and 2 for the blank line, 60 in all. The probe is then run once for real, so the
// constant and the bytes that reach the server are both pinned.
TEST(AgentdRequestBytesTest, HealthRequestIsExactly60Bytes) {
  EXPECT_EQ(kAgentdHealthRequest.size(), 60u);
  LoopbackServer server(testing::http_answer("{}"));
  ASSERT_TRUE(probe_agentd_health(server.port()));
  // Must be an ASSERT: with no request recorded, the index below would read past the end.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// One call and the exact JSON body it must produce.
struct RequestCase {
  const char* name;
  std::string token;
  std::string method;
  Json params;
  // Compared byte for byte, and its size() is the expected Content-Length, so a letter such as é
  // counts as two bytes.
  std::string body;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the object's bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class AgentdRpcRequestTest : public ::testing::TestWithParam<RequestCase> {};

// Covers the whole path of a call: the record supplies port and token, the client builds the
// request, and the server keeps what arrived. The scripted reply carries a result because without
// one the call would return an error even if the request was right.
TEST_P(AgentdRpcRequestTest, SendsHeadThenCompactSortedBody) {
  const auto& c = GetParam();
  TempAgentHome home;
  LoopbackServer server(testing::http_answer(R"({"ok":true,"result":1})"));
  home.write_runtime(server.port(), c.token);
  ASSERT_TRUE(call_agentd_rpc(c.method, c.params, kAgentdReadTimeoutSecs).has_value());
  ASSERT_EQ(server.requests().size(), 1u);
  // The full text is compared, so a reordered, added or missing header fails the test as surely as
  // a wrong body does.
  const std::string expected =
      "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "X-Larkspan-Token: " +
      c.token + "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
  EXPECT_EQ(server.requests()[0], expected);
}

// Keys come out in byte order at every depth, so "Mid" precedes "alpha" (capitals sort before
// small letters) and "x" precedes "y", while array elements keep their places. The é stays as raw
// UTF-8 because dump() does not escape it by default. Params need not be an object: an array is
// passed through as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentdRpcRequestTest,
    ::testing::Values(RequestCase{"empty_params_39_bytes", "tok", "list_approvals", Json::object(),
                                  R"({"method":"list_approvals","params":{}})"},
                      RequestCase{"empty_token_keeps_header", "", "get_status", Json::object(),
                                  R"({"method":"get_status","params":{}})"},
                      RequestCase{
                          "keys_sorted_at_every_level", "t", "run",
                          Json::parse(R"({"zeta":1,"alpha":{"b":[{"y":1,"x":2.5}],"a":null},"Mid":"é"})"),
                          R"({"method":"run","params":{"Mid":"é","alpha":{"a":null,"b":[{"x":2.5,"y":1}]},"zeta":1}})"},
                      RequestCase{"non_object_params", "t", "echo", Json::array({1, "two"}),
                                  R"({"method":"echo","params":[1,"two"]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs no server, since the builder only returns a string. The 39 bytes are 10 for the brace and
// "method" key, 16 for the quoted name, 1 comma, 9 for the "params" key, 2 for the empty object
// and 1 closing brace.
TEST(AgentdRpcRequestTest, ListApprovalsBodyIs39Bytes) {
  const auto request = build_agentd_rpc_request("x", "list_approvals", Json::object());
  ASSERT_TRUE(request.has_value());
  // The blank line in the pattern shows that Content-Length is the last header, and keeps a longer
  // number such as 390 from matching.
  EXPECT_NE(request->find("\r\nContent-Length: 39\r\n\r\n"), std::string::npos);
}

struct ProbeCase {
  const char* name;
  Answer answer;
  bool healthy;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class AgentdProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// The probe drops what it reads and looks only at whether the stream reached its end before the
// deadline. Status and body therefore play no part: a 500, three stray bytes or an immediate close
// all count as healthy, while silence or a reset does not.
TEST_P(AgentdProbeTest, JudgesOnlyWhetherTheAnswerEndsCleanly) {
  const auto& c = GetParam();
  LoopbackServer server(c.answer);
  EXPECT_EQ(probe_agentd_health(server.port()), c.healthy);
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentdProbeTest,
                         ::testing::Values(ProbeCase{"ok_answer", testing::http_answer(R"({"ok":true})"), true},
                                           ProbeCase{"status_500_any_body",
                                                     testing::http_answer("<html>down</html>", 500), true},
                                           ProbeCase{"closed_without_answer", testing::close_answer(), true},
                                           ProbeCase{"garbage_bytes", testing::raw_answer("xyz"), true},
                                           ProbeCase{"silent_past_500ms", testing::silent_answer(), false},
                                           ProbeCase{"reset", Answer{Answer::Kind::kReset}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Port zero is turned down before a socket is opened; the closed port has to fail in the listener
// check or the connect.
TEST(AgentdProbeTest, PortZeroAndClosedPortAreNotHealthy) {
  EXPECT_FALSE(probe_agentd_health(0));
  EXPECT_FALSE(probe_agentd_health(closed_port()));
}

TEST(AgentdProbeTest, SilentServerSeesTheProbeGiveUp) {
  LoopbackServer server(testing::silent_answer());
  EXPECT_FALSE(probe_agentd_health(server.port()));
  // The probe closed its end instead of hanging on.
  EXPECT_TRUE(server.wait_for_requests(1));
}

// One raw answer and what the caller must get from it. The error and failure fields are looked at
// only when no result is expected.
struct ReplyCase {
  const char* name;
  Answer answer;
  // A JSON null is a value here and differs from nullopt, which is what marks a case as a failure.
  std::optional<Json> result;  // the expected result, or
  std::string error;           // the expected error text (a prefix when it ends in ':')
  // How it failed: an answer cut short or not HTTP/JSON means the daemon went away mid-answer.
  AgentdFailure failure = AgentdFailure::Answer;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class AgentdReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// Goes through call_agentd_rpc rather than the parser alone, so cases where the connection itself
// breaks fit in the same table as malformed text.
TEST_P(AgentdReplyTest, TurnsTheAnswerIntoResultOrError) {
  const auto& c = GetParam();
  TempAgentHome home;
  LoopbackServer server(c.answer);
  home.write_runtime(server.port());
  const auto got = call_agentd_rpc("m", Json::object(), kAgentdReadTimeoutSecs);
  if (c.result) {
    ASSERT_TRUE(got.has_value()) << to_wire(got.error());
    // Both sides are dumped with sorted keys, so {"b":1,"a":[2]} from the server equals
    // {"a":[2],"b":1} in the table.
    EXPECT_EQ(got->dump(), c.result->dump());
  } else {
    ASSERT_FALSE(got.has_value()) << got->dump();
    const std::string wire = to_wire(got.error());
    // The empty() test comes first because back() on an empty string is undefined.
    if (!c.error.empty() && c.error.back() == ':') {
      EXPECT_TRUE(wire.starts_with(c.error)) << wire;
      // A bare code followed by a colon would satisfy the prefix check, so the length shows that
      // some detail follows it.
      EXPECT_GT(wire.size(), c.error.size()) << "the detail is missing";
    } else {
      EXPECT_EQ(wire, c.error);
    }
    EXPECT_EQ(got.error().failure, c.failure);
    // lost_agentd also accepts Unsent, but no case in this table ends that way, so here it has to
    // agree with Gone exactly.
    EXPECT_EQ(lost_agentd(got.error()), c.failure == AgentdFailure::Gone);
  }
}

// Malformed text throws, so a slip in the table cannot pass as an expected value.
Json j(const char* text) { return Json::parse(text); }
using testing::http_answer;
using testing::raw_answer;

// Neighbouring cases mark the parser's borders. Three bytes fail the size check, while the four of
// "\r\n\r\n" pass it and fail later as an empty JSON body. Only a boolean false means failure, so
// the string "false" still yields its result. Content-Length is not compared with the body: the
// cut-off answer is caught because its JSON is incomplete. "daemon_replaced:" means Gone only at
// the start of the error text; after "process_not_found:" it is an ordinary Answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentdReplyTest,
    ::testing::Values(
        ReplyCase{"result_object", http_answer(R"({"ok":true,"result":{"b":1,"a":[2]}})"), j(R"({"a":[2],"b":1})"), ""},
        ReplyCase{"status_ignored", http_answer(R"({"ok":true,"result":5})", 500), j("5"), ""},
        ReplyCase{"no_ok_null_result", http_answer(R"({"result":null})"), j("null"), ""},
        ReplyCase{"ok_string_false_is_not_failure", http_answer(R"({"ok":"false","result":"r"})"), j(R"("r")"), ""},
        ReplyCase{"white_space_around_body", raw_answer("HTTP/1.1 200 OK\r\n\r\n \n{\"result\":true}\r\n"), j("true"),
                  ""},
        ReplyCase{"body_after_first_blank_line", raw_answer("X\r\n\r\n{\"result\":1}"), j("1"), ""},
        ReplyCase{"status_401_with_error", http_answer(R"({"ok":false,"error":"unauthorized"})", 401), std::nullopt,
                  "unauthorized"},
        ReplyCase{"error_text_passed_unchanged", http_answer(R"({"ok":false,"error":"agentd_rpc_failed: custom"})"),
                  std::nullopt, "agentd_rpc_failed: custom"},
        ReplyCase{"empty_error_text", http_answer(R"({"ok":false,"error":"","result":1})"), std::nullopt, ""},
        ReplyCase{"error_not_string", http_answer(R"({"ok":false,"error":{"message":"x"}})"), std::nullopt,
                  "agentd_rpc_failed"},
        ReplyCase{"ok_false_without_error", http_answer(R"({"ok":false,"result":1})"), std::nullopt,
                  "agentd_rpc_failed"},
        ReplyCase{"ok_true_no_result", http_answer(R"({"ok":true})"), std::nullopt, "agentd_missing_result",
                  AgentdFailure::NoResult},
        ReplyCase{"array_reply", http_answer(R"([{"result":1}])"), std::nullopt, "agentd_missing_result",
                  AgentdFailure::NoResult},
        ReplyCase{"scalar_reply", http_answer("42"), std::nullopt, "agentd_missing_result", AgentdFailure::NoResult},
        ReplyCase{"three_bytes", raw_answer("HTT"), std::nullopt, "agentd_invalid_http_response", AgentdFailure::Gone},
        ReplyCase{"no_blank_line", raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n{}"), std::nullopt,
                  "agentd_invalid_http_response", AgentdFailure::Gone},
        ReplyCase{"closed_without_answer", testing::close_answer(), std::nullopt, "agentd_invalid_http_response",
                  AgentdFailure::Gone},
        ReplyCase{"closed_mid_head", raw_answer("HTTP/1.1 200 OK\r\nContent-Type: applic"), std::nullopt,
                  "agentd_invalid_http_response", AgentdFailure::Gone},
        ReplyCase{"closed_mid_body",
                  raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"ok\":true,\"result\":{\"sta"),
                  std::nullopt, "agentd_invalid_json_response:", AgentdFailure::Gone},
        ReplyCase{"html_body", http_answer("<html><body>502</body></html>", 502), std::nullopt,
                  "agentd_invalid_json_response:", AgentdFailure::Gone},
        ReplyCase{"empty_body", raw_answer("\r\n\r\n"), std::nullopt,
                  "agentd_invalid_json_response:", AgentdFailure::Gone},
        ReplyCase{"two_values", http_answer(R"({"result":1} {"result":2})"), std::nullopt,
                  "agentd_invalid_json_response:", AgentdFailure::Gone},
        ReplyCase{"reset_while_reading", Answer{Answer::Kind::kReset}, std::nullopt,
                  "agentd_request_read_failed:", AgentdFailure::Gone},
        // A daemon that handed the process over tells the caller so before it leaves.
        ReplyCase{
            "daemon_replaced",
            http_answer(
                R"({"ok":false,"error":"daemon_replaced:proc-1 is followed by the daemon that replaced this one"})"),
            std::nullopt, "daemon_replaced:proc-1 is followed by the daemon that replaced this one",
            AgentdFailure::Gone},
        ReplyCase{"own_error_of_the_same_words",
                  http_answer(R"({"ok":false,"error":"process_not_found:daemon_replaced:p"})"), std::nullopt,
                  "process_not_found:daemon_replaced:p"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentdReplyTest, ParserMessageNamesLineAndColumn) {
  const auto got = parse_agentd_rpc_answer("HTTP/1.1 200 OK\r\n\r\n{\n  \"result\": nope}");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, "agentd_invalid_json_response");
  EXPECT_NE(got.error().detail->find("line 2, column"), std::string::npos) << *got.error().detail;
}

// A failed listener check and a failed connect share one error code, so the caller sees the same
// text whichever step refuses. The number 111 is ECONNREFUSED on Linux.
TEST(AgentdRpcFailureTest, NothingListeningIsAConnectFailure) {
  TempAgentHome home;
  home.write_runtime(0);
  auto got = call_agentd_rpc("get_status", Json::object(), kAgentdReadTimeoutSecs);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(to_wire(got.error()), "agentd_connect_failed:Connection refused (os error 111)");

  EXPECT_TRUE(lost_agentd(got.error()));

  // The same home is reused: the next call reads the record again and so meets the new port.
  home.write_runtime(closed_port());
  got = call_agentd_rpc("get_status", Json::object(), kAgentdReadTimeoutSecs);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(to_wire(got.error()), "agentd_connect_failed:Connection refused (os error 111)");
  EXPECT_EQ(got.error().failure, AgentdFailure::Gone);
}

// A stopped daemon and one that drips its answer a byte at a time both end the call at its one
// deadline; the detail says so.
TEST(AgentdRpcFailureTest, StoppedOrDrippingDaemonEndsTheCallAtItsDeadline) {
  // These are 61 bytes, so at one every 100 ms the answer would take about six seconds. Each wait
  // is short, and a timeout that restarted with every byte would let the call run to the end; the
  // single deadline stops it after about ten bytes.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"ok\":true,\"result\":1}";
  for (const Answer& peer : {testing::silent_answer(), testing::drip_answer(answer, std::chrono::milliseconds(100))}) {
    TempAgentHome home;
    LoopbackServer server(peer);
    home.write_runtime(server.port());
    // One second stands for the five of the real methods.
    const auto started = std::chrono::steady_clock::now();
    // The 1 sets both the deadline and the 1000 ms named in the error text.
    const auto got = call_agentd_rpc("get_status", Json::object(), 1);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(to_wire(got.error()),
              "agentd_request_read_failed:no complete answer within 1000 ms (the call's deadline passed)");
    // Slow is not gone: the caller does not ask another daemon (the time is spent anyway).
    EXPECT_EQ(got.error().failure, AgentdFailure::Deadline);
    EXPECT_FALSE(lost_agentd(got.error()));
    // The lower bound shows that the call used its time rather than failing early. The upper one
    // leaves room for scheduling yet stays far below the six seconds of a full drip.
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
  }
}

// The string alone is as long as the cap, so its quotes, the JSON around it and the HTTP head are
// what carry the answer over.
TEST(AgentdRpcFailureTest, AnAnswerPastTheCapFailsInsteadOfFillingMemory) {
  TempAgentHome home;
  const std::string big(kAgentdMaxAnswerBytes, 'x');
  LoopbackServer server(testing::http_answer(Json{{"ok", true}, {"result", big}}.dump()));
  home.write_runtime(server.port());
  // 64 MiB cross the loopback here: the deadline is generous so that a busy machine still reaches the cap.
  const auto got = call_agentd_rpc("m", Json::object(), 120);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(to_wire(got.error()),
            "agentd_request_read_failed:the answer is larger than " + std::to_string(kAgentdMaxAnswerBytes) + " bytes");
  EXPECT_EQ(got.error().failure, AgentdFailure::TooLarge);
  // The daemon did answer, so an oversized reply must not be taken for a lost daemon.
  EXPECT_FALSE(lost_agentd(got.error()));
}

// The text is well-formed JSON of some 400,000 bytes, far below the size cap, so the depth limit
// is what rejects it.
TEST(AgentdRpcFailureTest, ADeeplyNestedAnswerIsInvalidJsonNotACrash) {
  TempAgentHome home;
  LoopbackServer server(
      testing::http_answer(R"({"ok":true,"result":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}"));
  home.write_runtime(server.port());
  const auto got = call_agentd_rpc("m", Json::object(), 5);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(to_wire(got.error()), "agentd_invalid_json_response:nested deeper than 128 levels");
}

// The bytes 0xff and 0xfe never occur in UTF-8, so dump() throws and the builder turns that into
// an error. The request is built before the connection is opened, but after the listener check,
// which is why a live server is still needed to get this far.
TEST(AgentdRpcFailureTest, ParamsThatAreNotUtf8CannotBeEncoded) {
  TempAgentHome home;
  LoopbackServer server(testing::http_answer(R"({"result":1})"));
  home.write_runtime(server.port());
  const auto got = call_agentd_rpc("write_file", Json{{"content", "\xff\xfe"}}, kAgentdReadTimeoutSecs);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, "agentd_request_encode_failed");
  EXPECT_TRUE(got.error().detail.has_value() && !got.error().detail->empty());
  // The fault lies in the params, so it must not count against the daemon.
  EXPECT_FALSE(lost_agentd(got.error()));
}

// Both servers stay up throughout, so a client that kept the first record would still get an
// answer, but the wrong one: "first" again. The token is checked too, to show that the whole
// record was replaced and not just the port.
TEST(AgentdRpcCallTest, LoadsTheRuntimeRecordAfreshForEveryCall) {
  TempAgentHome home;
  LoopbackServer first(testing::http_answer(R"({"result":"first"})"));
  LoopbackServer second(testing::http_answer(R"({"result":"second"})"));
  home.write_runtime(first.port(), "one");
  EXPECT_EQ(call_agentd_rpc("m", Json::object(), 5).value(), "first");
  home.write_runtime(second.port(), "two");
  EXPECT_EQ(call_agentd_rpc("m", Json::object(), 5).value(), "second");
  EXPECT_NE(second.requests().at(0).find("X-Larkspan-Token: two\r\n"), std::string::npos);
}

// 3 << 20 is 3,145,728 bytes, under the cap but large enough that the client must go on reading
// until the stream ends.
TEST(AgentdRpcCallTest, ReadsALargeAnswerWhole) {
  TempAgentHome home;
  const std::string big(3 << 20, 'x');
  LoopbackServer server(testing::http_answer(Json{{"ok", true}, {"result", big}}.dump()));
  home.write_runtime(server.port());
  const auto got = call_agentd_rpc("m", Json::object(), 5);
  ASSERT_TRUE(got.has_value()) << to_wire(got.error());
  EXPECT_EQ(got->get<std::string>().size(), big.size());
}

// The program replaced a daemon that stopped answering: the calls it holds end at once, saying why, and
// a call to another daemon runs on to its own end.
TEST(AgentdRpcCallTest, AReplacementEndsTheCallsUnderWayToTheReplacedDaemonOnly) {
  TempAgentHome home;
  LoopbackServer stalled(testing::silent_answer());
  LoopbackServer other(testing::silent_answer());
  // With no pid, calls are matched by port alone. It also means that abandon_agentd_calls adds
  // nothing to the process-wide list of replaced daemons, so a later test that is given the same
  // port is not refused.
  const RuntimeMeta replaced{stalled.port(), "t", std::nullopt};
  const RuntimeMeta kept{other.port(), "t", std::nullopt};
  // Thirty seconds stand for the 1800 of a wait: a call that was not ended would report its deadline.
  auto to_replaced =
      std::async(std::launch::async, [&] { return call_agentd_rpc(replaced, "wait_process", Json::object(), 30); });
  // A future from std::async waits for its thread when destroyed. Both are declared after the
  // servers and records, so if an assertion returns early the threads finish before the objects
  // they refer to are gone.
  auto to_other =
      std::async(std::launch::async, [&] { return call_agentd_rpc(kept, "wait_process", Json::object(), 1); });
  // A call registers its socket before it writes, so a request that has arrived proves the call
  // can be found. Abandoning earlier could miss it, and it would then run for its full thirty
  // seconds.
  ASSERT_TRUE(stalled.wait_for_requests(1));
  ASSERT_TRUE(other.wait_for_requests(1));
  // Shuts down the socket of the matching call, which wakes its read. The call then checks its
  // abandoned flag before it looks at the answer, so the error names the replacement rather than
  // an invalid HTTP response.
  abandon_agentd_calls(replaced);
  const auto ended = to_replaced.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(to_wire(ended.error()), "agentd_request_read_failed:the daemon was replaced before it answered");
  EXPECT_TRUE(lost_agentd(ended.error()));
  // This call must still end by its own one-second deadline, which shows that the shutdown did not
  // touch it.
  const auto ran_on = to_other.get();
  ASSERT_FALSE(ran_on.has_value());
  EXPECT_EQ(to_wire(ran_on.error()),
            "agentd_request_read_failed:no complete answer within 1000 ms (the call's deadline passed)");
}

// A missing "result" key reaches the function as nullopt and is an error, while an explicit null
// is passed on as the method's value.
TEST(TakeAgentdResultTest, AbsentIsMissingResultNullIsAValue) {
  EXPECT_EQ(to_wire(take_agentd_result(std::nullopt).error()), "agentd_missing_result");
  EXPECT_TRUE(take_agentd_result(Json(nullptr)).value().is_null());
}

}  // namespace
}  // namespace larkspan::agent
