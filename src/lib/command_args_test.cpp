/*
 * Two parameterized suites check how JSON input is decoded, one for command arguments and one for
 * request records. A row carries its input as JSON text and one expected string, which is the
 * dumped result on success or the exact error message on failure. The test bodies parse the text,
 * run the decoder with the row's specs, and compare whichever side came back. Adding a case
 * therefore means adding a row, and changing the wording of an error means changing the rows that
 * quote it.
 */
#include "base/command_args.hpp"

#include <gtest/gtest.h>

#include "calendar-mirror/lib.hpp"
#include "desktop_auth/desktop_auth.hpp"
#include "mobile-auth/lib.hpp"

namespace larkspan {
namespace {

// The specs are copied into the row, while payload and expected point at string literals, which
// live as long as the program.
struct DecodeCase {
  std::string name;
  std::vector<ArgSpec> specs;
  const char* payload;
  const char* expected;  // the decoded arguments as JSON, or the error text
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter of
// a failing row as readable text.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name << " " << c.payload; }

class DecodeArgs : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeArgs, ReadsInOrderAndStopsAtTheFirstBadArgument) {
  const auto& c = GetParam();
  auto decoded = decode_args(c.name, c.specs, Json::parse(c.payload));
  if (decoded) {
    // Rebuilds an object from the keys the specs name, so an extra payload key such as `other`
    // never reaches the comparison. An optional argument with neither a value nor a default is
    // left out, not written as null.
    Json got = Json::object();
    for (const auto& spec : c.specs)
      if (decoded->has(spec.key)) got[spec.key] = decoded->json(spec.key);
    // The dump lists keys alphabetically, so expected text must too: `maxBytes` comes before
    // `processId` although the spec has them the other way round.
    EXPECT_EQ(got.dump(), c.expected);
  } else {
    EXPECT_EQ(decoded.error(), c.expected);
  }
}

const std::vector<ArgSpec> kGreet = {required_arg("name", ArgType::Text)};
// The order matters: `processId` comes first, so it is the argument reported when it and
// `maxBytes` are both bad. Only `stream` has a default, so a payload with just `processId` also
// yields `combined`.
const std::vector<ArgSpec> kLog = {required_arg("processId", ArgType::Text),
                                   optional_arg("stream", ArgType::Text, "combined"),
                                   optional_arg("offset", ArgType::U64), optional_arg("maxBytes", ArgType::U32)};
const std::vector<ArgSpec> kWatch = {optional_arg("watchId", ArgType::Text),
                                     optional_arg("clear", ArgType::Boolean, true)};
// `args` is checked element by element, so `["-l",3]` fails on the 3, while `env` accepts any JSON
// and keeps nested nulls.
const std::vector<ArgSpec> kRun = {required_arg("command", ArgType::Text), optional_arg("args", ArgType::TextList),
                                   optional_arg("env", ArgType::Any)};
const std::vector<ArgSpec> kNone = {};

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeArgs,
    testing::Values(
        DecodeCase{"greet", kGreet, R"({"name":"Ada","other":1})", R"({"name":"Ada"})"},
        DecodeCase{"greet", kGreet, "{}",
                   "invalid args `name` for command `greet`: command greet missing required key name"},
        DecodeCase{"greet", kGreet, R"({"name":5})",
                   "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
        DecodeCase{"greet", kGreet, R"({"name":null})",
                   "invalid args `name` for command `greet`: invalid type: null, expected a string"},
        // Any value that is not an object has no keys.
        DecodeCase{"greet", kGreet, R"(["Ada"])",
                   "invalid args `name` for command `greet`: command greet missing required key name"},
        DecodeCase{"list_local_approvals", kNone, R"([1,2])", "{}"},
        DecodeCase{
            "read_local_process_log", kLog, R"({"processId":"p1","maxBytes":-1})",
            "invalid args `maxBytes` for command `read_local_process_log`: invalid value: integer `-1`, expected u32"},
        DecodeCase{"read_local_process_log", kLog, R"({"processId":"p1","maxBytes":4294967296})",
                   "invalid args `maxBytes` for command `read_local_process_log`: invalid value: integer `4294967296`, "
                   "expected u32"},
        DecodeCase{"read_local_process_log", kLog, R"({"processId":"p1","maxBytes":4294967295})",
                   R"({"maxBytes":4294967295,"processId":"p1","stream":"combined"})"},
        DecodeCase{"read_local_process_log", kLog, R"({"processId":"p1","maxBytes":1.0})",
                   "invalid args `maxBytes` for command `read_local_process_log`: invalid type: floating point `1.0`, "
                   "expected u32"},
        DecodeCase{
            "read_local_process_log", kLog, R"({"processId":"p1","offset":-5})",
            "invalid args `offset` for command `read_local_process_log`: invalid value: integer `-5`, expected u64"},
        DecodeCase{"read_local_process_log", kLog, R"({"processId":"p1","offset":18446744073709551615,"stream":null})",
                   R"({"offset":18446744073709551615,"processId":"p1","stream":"combined"})"},
        // The first bad argument wins, in the order of the row, not of the payload.
        DecodeCase{"read_local_process_log", kLog, R"({"maxBytes":-1,"processId":7})",
                   "invalid args `processId` for command `read_local_process_log`: invalid type: integer `7`, expected "
                   "a string"},
        DecodeCase{"poll_local_watch_events", kWatch, "{}", R"({"clear":true})"},
        DecodeCase{"poll_local_watch_events", kWatch, R"({"clear":null,"watchId":null})", R"({"clear":true})"},
        DecodeCase{"poll_local_watch_events", kWatch, R"({"clear":false,"watchId":"w"})",
                   R"({"clear":false,"watchId":"w"})"},
        DecodeCase{"poll_local_watch_events", kWatch, R"({"clear":"yes"})",
                   "invalid args `clear` for command `poll_local_watch_events`: invalid type: string \"yes\", expected "
                   "a boolean"},
        DecodeCase{"run_local_command", kRun, R"({"command":"ls","args":["-l",3]})",
                   "invalid args `args` for command `run_local_command`: invalid type: integer `3`, expected a string"},
        DecodeCase{
            "run_local_command", kRun, R"({"command":"ls","args":"-l"})",
            "invalid args `args` for command `run_local_command`: invalid type: string \"-l\", expected a sequence"},
        DecodeCase{"run_local_command", kRun, R"({"command":"ls","env":[1,{"a":null}]})",
                   R"({"command":"ls","env":[1,{"a":null}]})"}));

// The spec is held by pointer and must stay alive until the tests have run.
struct RecordCase {
  const RecordSpec* spec;
  const char* value;
  const char* expected;  // the record as JSON, or the reader's message
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.spec->name << " " << c.value; }

class ReadRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(ReadRecord, FollowsThePluginReadingRules) {
  // A record may come as an object or as an array of its fields in spec order, so `["s","n"]`
  // reads as `serverClientId` then `nonce`.
  auto read = read_record(*GetParam().spec, Json::parse(GetParam().value));
  EXPECT_EQ(read ? read->dump() : read.error(), GetParam().expected);
}

// These addresses are taken during static initialization, so each accessor must already work then
// and return a reference to a lasting object.
const RecordSpec* apple = &mobile_auth::apple_sign_in_request_spec();
const RecordSpec* google = &mobile_auth::google_sign_in_request_spec();
const RecordSpec* desktop = &desktop_auth::desktop_apple_sign_in_request_spec();
const RecordSpec* snapshot = &calendar_mirror::sync_snapshot_request_spec();

// Objects may carry extra keys, but arrays must have the exact length: for one field, both 0 and 2
// elements fail, with different messages. Absent fields are reported in spec order, so `{}` names
// `serverClientId` before `nonce`. The rules also hold for nested records: the last row gives the
// snapshot, its list and the eight event fields all by position.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRecord,
    testing::Values(
        RecordCase{apple, R"({"nonce":"n","extra":[1]})", R"({"nonce":"n"})"},
        RecordCase{apple, R"(["n"])", R"({"nonce":"n"})"},
        RecordCase{apple, R"([])", "invalid length 0, expected struct AppleSignInRequest with 1 element"},
        RecordCase{apple, R"(["n","m"])", "invalid length 2, expected fewer elements in array"},
        RecordCase{apple, "null", "invalid type: null, expected struct AppleSignInRequest"},
        RecordCase{apple, R"("n")", "invalid type: string \"n\", expected struct AppleSignInRequest"},
        RecordCase{google, "{}", "missing field `serverClientId`"},
        RecordCase{google, R"({"serverClientId":"s"})", "missing field `nonce`"},
        RecordCase{google, R"({"nonce":null,"serverClientId":"s"})", "invalid type: null, expected a string"},
        RecordCase{google, R"(["s","n"])", R"({"nonce":"n","serverClientId":"s"})"},
        RecordCase{google, R"(["s"])", "invalid length 1, expected struct GoogleSignInRequest with 2 elements"},
        RecordCase{desktop, "{}", "missing field `startUrl`"},
        RecordCase{desktop, "5", "invalid type: integer `5`, expected struct DesktopAppleSignInRequest"},
        RecordCase{snapshot, R"({"events":[]})", R"({"events":[]})"},
        RecordCase{snapshot, "{}", "missing field `events`"},
        RecordCase{snapshot, R"({"events":{}})", "invalid type: map, expected a sequence"},
        RecordCase{
            snapshot,
            R"({"events":[{"id":"e","taskId":"t","title":"T","notes":"a\nb","startAt":"s","endAt":"e","deepLink":"larkspan://task/t","more":1}]})",
            "missing field `updatedAt`"},
        RecordCase{
            snapshot,
            R"({"events":[{"id":"e","taskId":"t","title":"T","notes":null,"startAt":"s","endAt":"e","deepLink":"d","updatedAt":"u"}]})",
            "invalid type: null, expected a string"},
        RecordCase{snapshot, R"({"events":[["e","t","T","n","s","e","d","u"], 3]})",
                   "invalid type: integer `3`, expected struct CalendarMirrorEvent"},
        RecordCase{
            snapshot, R"([[["e","t","T","n","s","e","d","u"]]])",
            R"({"events":[{"deepLink":"d","endAt":"e","id":"e","notes":"n","startAt":"s","taskId":"t","title":"T","updatedAt":"u"}]})"}));

}  // namespace
}  // namespace larkspan
