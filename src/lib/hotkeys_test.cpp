/*
 * Checks the hash, the normaliser, the id format and the registry operations against fixed values,
 * going from raw bytes up to whole dispatches. Each registry test builds its own AppState and so
 * starts with an empty registry. Tests that compare ids or times pass fixed_clock, because the id
 * depends on the millisecond of registration. Two small event buses take the shell's place: one
 * records what dispatch emits, the other throws.
 */
#include "lib/hotkeys.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

namespace larkspan {
namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(SipHash, MatchesTheReferenceVectorsOfSipHash24) {
  // Key 00..0f, messages 00, 00 01, ... (the published 64-bit vectors).
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The lengths sit at the edges of SipHash's 8-byte words: empty, one byte short of a word,
  // exactly one or two words, and 63, which is seven full words and a seven-byte tail.
  const std::vector<std::pair<size_t, uint64_t>> vectors = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL}, {16, 0x3f2acc7f57c29bdbULL}, {63, 0x958a324ceb064572ULL},
  };
  std::vector<uint8_t> message;
  for (uint8_t i = 0; i < 64; ++i) message.push_back(i);
  for (auto [length, expected] : vectors) {
    EXPECT_EQ(siphash(2, 4, k0, k1, std::span(message).first(length)), expected) << "length " << length;
  }
}

TEST(SipHash, OneThreeWithAZeroKeyMatchesAnIndependentImplementation) {
  // Values of CPython's siphash13 (PYTHONHASHSEED=0, which zeroes the key) over the same bytes.
  EXPECT_EQ(siphash(1, 3, 0, 0, bytes("a\xff")), 0x719b50b9a4f0e9f3ULL);
  EXPECT_EQ(siphash(1, 3, 0, 0, bytes("\xff")), 0x30406ea523c53defULL);
  // This is the exact input for accelerator "ctrl+k" at millisecond "0", so the same 16 digits
  // must come back in the first id checked below.
  EXPECT_EQ(siphash(1, 3, 0, 0, bytes("ctrl+k:0\xff")), 0x6466ba445c7405cdULL);
  std::vector<uint8_t> fifteen;
  for (uint8_t i = 0; i < 15; ++i) fifteen.push_back(i);
  EXPECT_EQ(siphash(1, 3, 0, 0, fifteen), 0xf30eb725bb91c9eaULL);
}

TEST(LocalHotkeyId, IsTheZeroKeyedHashOfAcceleratorAndMillisecond) {
  EXPECT_EQ(local_hotkey_id("ctrl+k", "0"), "local-6466ba445c7405cd");
  EXPECT_EQ(local_hotkey_id("ctrl+shift+k", "1700000000000"), "local-57ad42dc8427fe7f");
  const std::regex shape("local-[0-9a-f]{16}");
  // The id has 6 characters of prefix and 16 digits, 22 in all, however long the millisecond text
  // is. A hash with leading zeros must keep them.
  for (const char* millis : {"0", "1", "42", "1700000000123", "18446744073709551615"}) {
    std::string id = local_hotkey_id("a", millis);
    EXPECT_EQ(id.size(), 22u) << id;
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
  }
}

struct NormalizeCase {
  const char* input;
  const char* expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NormalizeCase; failures then show the input text.
void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class NormalizeAccelerator : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeAccelerator, SplitsTrimsLowerCasesAndDropsEmptyParts) {
  EXPECT_EQ(normalize_accelerator(GetParam().input), GetParam().expected);
}

// Splitting "Ctrl++" gives "Ctrl" and two empty parts, which leaves "ctrl". The Greek rows pin the
// context rule for capital sigma: it becomes the final form at the end of a word, but the ordinary
// one when it stands alone or when a letter follows across a full stop. U+0130 grows into two code
// points.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeAccelerator,
    testing::Values(NormalizeCase{"  Ctrl + Shift + K  ", "ctrl+shift+k"},
                    NormalizeCase{"CTRL+SHIFT+k", "ctrl+shift+k"},
                    NormalizeCase{"Shift+Ctrl+K", "shift+ctrl+k"},  // never reordered
                    NormalizeCase{"Control+K", "control+k"},        // never mapped to a synonym
                    NormalizeCase{"Ctrl++", "ctrl"}, NormalizeCase{" + ", ""}, NormalizeCase{"", ""},
                    NormalizeCase{"+++a+++", "a"}, NormalizeCase{"Ctrl K", "ctrl k"},  // inner blanks stay
                    // Unicode white space: no-break space, ideographic space, line separator, NEL, VT.
                    NormalizeCase{"\u00A0Alt\u3000+\u2028F4\u0085\v", "alt+f4"},
                    // Zero width space is not white space.
                    NormalizeCase{"\u200BK", "\u200Bk"},
                    // Full lower-case mapping, independent of the process locale.
                    NormalizeCase{"Ä+Ω+Ж", "ä+ω+ж"}, NormalizeCase{"\u0130", "i\u0307"}, NormalizeCase{"ΟΔΟΣ", "οδος"},
                    NormalizeCase{"Σ", "σ"}, NormalizeCase{"ΑΣ.Β", "ασ.β"}));

struct RecordingBus final : appshell::EventBus {
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({event, payload});
  }
  void emit_to(const std::string&, const std::string& event, const nlohmann::json& payload) override {
    // The target is dropped, so both routes land in one list. Taking the lock here as well would
    // deadlock, because emit locks the same non-recursive mutex.
    emit(event, payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

MillisClock fixed_clock(std::string millis) {
  return [millis] { return millis; };
}

TEST(HotkeyRegistry, RegistersNormalisedEntriesWithNullsForMissingTexts) {
  AppState state;
  auto entry =
      register_local_hotkey(state, " Ctrl + Shift + K ", std::nullopt, std::nullopt, fixed_clock("1700000000000"));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->accelerator, "ctrl+shift+k");
  EXPECT_EQ(entry->id, "local-57ad42dc8427fe7f");
  EXPECT_EQ(entry->created_at, "1700000000000");
  // Written in field order, absent texts as null.
  EXPECT_EQ(to_json(*entry).dump(),
            R"({"id":"local-57ad42dc8427fe7f","accelerator":"ctrl+shift+k","description":null,"action":null,)"
            R"("created_at":"1700000000000"})");

  auto described = register_local_hotkey(state, "F1", "Help", "open-help");
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->description, "Help");
  EXPECT_EQ(described->action, "open-help");
  EXPECT_EQ(list_local_hotkeys(state)->size(), 2u);
}

TEST(HotkeyRegistry, RejectsAnAcceleratorThatNormalisesToNothing) {
  AppState state;
  auto entry = register_local_hotkey(state, "  +  ", std::nullopt, std::nullopt);
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(to_wire(entry.error()), "hotkey_accelerator_required");
  EXPECT_TRUE(list_local_hotkeys(state)->empty());
}

// The id is made from the normalised accelerator and the millisecond alone, so "Ctrl+K" and
// "ctrl+k" at 1234 collide. Registration keeps both entries anyway, and removal by id takes out
// each entry that carries it.
TEST(HotkeyRegistry, SameMillisecondSharesAnIdAndUnregisteringRemovesBoth) {
  AppState state;
  auto a = register_local_hotkey(state, "Ctrl+K", "first", std::nullopt, fixed_clock("1234"));
  auto b = register_local_hotkey(state, "ctrl+k", "second", std::nullopt, fixed_clock("1234"));
  auto other = register_local_hotkey(state, "ctrl+k", "third", std::nullopt, fixed_clock("1235"));
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(a->id, b->id);
  EXPECT_NE(a->id, other->id);

  auto removed = unregister_local_hotkey(state, a->id);
  ASSERT_TRUE(removed.has_value());
  // "ok" is no field of UnregisterResult; to_json adds it, and it stays true when nothing was
  // removed.
  EXPECT_EQ(to_json(*removed).dump(), R"({"ok":true,"removed":true,"hotkey_id":")" + a->id + R"("})");
  auto left = list_local_hotkeys(state);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().description, "third");

  // Exact, case-sensitive match only; an unknown id is no error.
  std::string upper = other->id;
  // The prefix turns into "LOCAL-", so the id differs even if its hash has no letters. The cast
  // keeps toupper's argument in its valid range.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(unregister_local_hotkey(state, upper)->removed);
  EXPECT_EQ(to_json(*unregister_local_hotkey(state, "local-nope")).dump(),
            R"({"ok":true,"removed":false,"hotkey_id":"local-nope"})");
  EXPECT_EQ(list_local_hotkeys(state)->size(), 1u);
}

TEST(HotkeyRegistry, DispatchReturnsAndEmitsEveryMatchInRegistrationOrder) {
  AppState state;
  RecordingBus bus;
  ASSERT_TRUE(register_local_hotkey(state, "Ctrl + Shift + K", "one", std::nullopt, fixed_clock("1")));
  ASSERT_TRUE(register_local_hotkey(state, "F2", std::nullopt, std::nullopt, fixed_clock("2")));
  ASSERT_TRUE(register_local_hotkey(state, "ctrl+shift+k", "two", "act", fixed_clock("3")));

  auto matches = dispatch_local_hotkey(state, bus, "CTRL+SHIFT+k");
  ASSERT_TRUE(matches.has_value());
  ASSERT_EQ(matches->size(), 2u);
  EXPECT_EQ((*matches)[0].description, "one");
  EXPECT_EQ((*matches)[1].description, "two");
  ASSERT_EQ(bus.events.size(), 1u);
  EXPECT_EQ(bus.events[0].first, "larkspan://local-hotkey");
  ASSERT_EQ(bus.events[0].second.size(), 2u);
  // The bus receives plain json, which sorts its keys, while to_json returns ordered_json.
  // Converting first makes the comparison one of content, not of member order.
  EXPECT_EQ(bus.events[0].second[0], nlohmann::json(to_json((*matches)[0])));
  EXPECT_EQ(bus.events[0].second[1], nlohmann::json(to_json((*matches)[1])));

  // The last two normalise to an empty accelerator. Registration refuses that, so no entry can
  // match, and dispatch answers with an empty list where registration would return an error.
  for (const char* none : {"ctrl+k", "", " + "}) {
    auto empty = dispatch_local_hotkey(state, bus, none);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty()) << none;
  }
  EXPECT_EQ(bus.events.size(), 1u);  // nothing emitted for no match
}

struct ThrowingBus final : appshell::EventBus {
  void emit(const std::string&, const nlohmann::json&) override { throw std::runtime_error("no web view"); }
  void emit_to(const std::string&, const std::string&, const nlohmann::json&) override {}
};

// Dispatch emits while the registry is locked, and an exception that leaves the locked section
// poisons the registry, as the next test shows. The emit failure must therefore be caught inside
// it; the final list call proves that it was.
TEST(HotkeyRegistry, AFailedEmitIsIgnoredAndLeavesTheRegistryUsable) {
  AppState state;
  ThrowingBus bus;
  ASSERT_TRUE(register_local_hotkey(state, "F5", std::nullopt, std::nullopt));
  auto matches = dispatch_local_hotkey(state, bus, "f5");
  ASSERT_TRUE(matches.has_value());
  EXPECT_EQ(matches->size(), 1u);
  EXPECT_TRUE(list_local_hotkeys(state).has_value());
}

TEST(HotkeyRegistry, APoisonedRegistryFailsEveryOperationForGood) {
  AppState state;
  RecordingBus bus;
  ASSERT_TRUE(register_local_hotkey(state, "F5", std::nullopt, std::nullopt));
  // The exception passes through to the caller and also marks the registry as poisoned. The return
  // type is spelled out because a body that just throws would deduce void.
  EXPECT_THROW((void)state.hotkeys.with([](std::vector<LocalHotkey>&) -> int { throw std::runtime_error("boom"); },
                                        make_error("x")),
               std::runtime_error);
  // The second round shows that reporting the error does not clear the poisoned state.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(to_wire(register_local_hotkey(state, "F6", std::nullopt, std::nullopt).error()), "hotkey_state_poisoned");
    EXPECT_EQ(to_wire(list_local_hotkeys(state).error()), "hotkey_state_poisoned");
    EXPECT_EQ(to_wire(unregister_local_hotkey(state, "local-x").error()), "hotkey_state_poisoned");
    EXPECT_EQ(to_wire(dispatch_local_hotkey(state, bus, "f5").error()), "hotkey_state_poisoned");
  }
  EXPECT_TRUE(bus.events.empty());
  // An empty accelerator is still rejected first, before the registry is touched.
  EXPECT_EQ(to_wire(register_local_hotkey(state, "+", std::nullopt, std::nullopt).error()),
            "hotkey_accelerator_required");
}

TEST(SystemMillis, IsADecimalNumberWithoutSignOrPadding) {
  std::string now = system_millis();
  // The pattern wants at least 13 digits and no leading zero, so the "0" given for a clock before
  // the epoch would fail.
  EXPECT_TRUE(std::regex_match(now, std::regex("[1-9][0-9]{12,}"))) << now;
}

}  // namespace
}  // namespace larkspan
