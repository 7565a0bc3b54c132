/*
 * Checks that a Responder delivers only its first answer, and that raw JSON text and JSON values
 * are converted to whichever form the delivery takes.
 */
#include "appshell/invocation.hpp"

#include <gtest/gtest.h>

namespace appshell {
namespace {

struct Seen {
  int calls = 0;
  bool ok = false;
  std::string text;
};

TEST(Responder, TextKeepsARecordsMemberOrderAndAnswersOnce) {
  Seen seen;
  auto responder = Responder::with_text([&seen](bool ok, std::string text) {
    ++seen.calls;
    seen.ok = ok;
    seen.text = std::move(text);
  });
  // Here z stands before a, so a detour through an object with sorted keys would change the text.
  responder->resolve(RawJson{R"({"z":1,"a":2})"});
  responder->resolve(Json("second"));
  responder->reject(Json("third"));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.ok);
  EXPECT_EQ(seen.text, R"({"z":1,"a":2})");
  EXPECT_TRUE(responder->answered());
}

TEST(Responder, ValuesAreWrittenAsJsonTextForTheTextDelivery) {
  Seen seen;
  auto responder = Responder::with_text([&seen](bool ok, std::string text) {
    seen.ok = ok;
    seen.text = std::move(text);
  });
  responder->reject(Json("agentd_connect_failed:refused"));
  EXPECT_FALSE(seen.ok);
  // The quotes belong to the expected text: a string is delivered as a JSON literal, not as its
  // bare characters.
  EXPECT_EQ(seen.text, R"("agentd_connect_failed:refused")");
}

TEST(Responder, TextReachesAValueDeliveryParsed) {
  Json got;
  Responder responder([&got](bool, Json value) { got = std::move(value); });
  responder.resolve(RawJson{R"({"ok":true,"n":[1,2]})"});
  EXPECT_EQ(got, (Json{{"ok", true}, {"n", {1, 2}}}));
}

}  // namespace
}  // namespace appshell
