/*
 * Checks EventHub with two recording sinks in place of windows: which window gets an event,
 * whether its script asks the page to keep it, and that held events go out once and in order.
 */
#include "appshell/events.hpp"

#include <gtest/gtest.h>

namespace appshell {
namespace {

// Records each delivery as name, space and JSON payload, with the matching dispatch script at the
// same index.
struct RecordingSink final : EventSink {
  explicit RecordingSink(std::string name) : name(std::move(name)) {}
  std::string label() const override { return name; }
  void deliver(const Event& event) override {
    got.push_back(event.name + " " + event.payload.dump());
    scripts.push_back(event_dispatch_script(event));
  }
  std::string name;
  std::vector<std::string> got;
  std::vector<std::string> scripts;
};

// Two windows' pages on one hub.
struct TwoWindows {
  // The sinks are declared after the hub but already exist here, since member initialisers run
  // before the constructor body.
  TwoWindows() {
    hub.add(main);
    hub.add(other);
  }
  EventHub hub;
  std::shared_ptr<RecordingSink> main = std::make_shared<RecordingSink>("main");
  std::shared_ptr<RecordingSink> other = std::make_shared<RecordingSink>("other");
};

TEST(EventHub, AnEventSentUntilHeardIsKeptByThePageOfThatWindowOnly) {
  TwoWindows windows;
  auto& [hub, main, other] = windows;
  hub.emit_to("main", "plain", Json(1));
  hub.emit_to_until_heard("main", "larkspan://open-refused", Json{{"url", "https://example.test/"}});

  EXPECT_EQ(main->got,
            (std::vector<std::string>{"plain 1", R"(larkspan://open-refused {"url":"https://example.test/"})"}));
  EXPECT_TRUE(other->got.empty());
  // The page's dispatcher keeps an event only when told to.
  EXPECT_EQ(main->scripts[0].find(",true);"), std::string::npos);
  EXPECT_NE(main->scripts[1].find(R"({"url":"https://example.test/"},true);)"), std::string::npos);
}

TEST(EventHub, HeldEventsGoOnceToTheFirstWindowThatListensForThem) {
  TwoWindows windows;
  auto& [hub, main, other] = windows;
  hub.emit_when_listened("deep-link://new-url", Json::array({"larkspan://a"}));
  // Sits between two events of one name, so taking those two out has to pass over it and still
  // keep their order.
  hub.emit_when_listened("other-event", Json(1));
  hub.emit_when_listened("deep-link://new-url", Json::array({"larkspan://b"}));
  EXPECT_TRUE(main->got.empty());

  hub.listened("main", "unrelated");
  EXPECT_TRUE(main->got.empty());
  hub.listened("main", "deep-link://new-url");
  EXPECT_EQ(main->got, (std::vector<std::string>{R"(deep-link://new-url ["larkspan://a"])",
                                                 R"(deep-link://new-url ["larkspan://b"])"}));
  EXPECT_TRUE(other->got.empty());

  // A second listener (a reload, another page) gets nothing again; other held events stay held.
  hub.listened("main", "deep-link://new-url");
  EXPECT_EQ(main->got.size(), 2u);
  // Goes to the other window this time: a held event belongs to no window until one listens for
  // it.
  hub.listened("other", "other-event");
  EXPECT_EQ(other->got, (std::vector<std::string>{"other-event 1"}));
}

}  // namespace
}  // namespace appshell
