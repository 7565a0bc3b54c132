/*
 * Keeps the list of local hotkeys held in AppState and brings accelerators to one comparable form.
 * Registering and dispatching both normalise their text first, so "Ctrl + K" and "ctrl+k" meet as
 * equal strings. An entry's id is a hash of that form and a clock reading. The list is reached
 * through state.hotkeys.with, and callers receive copies of entries, never references into it.
 * Dispatching also sends the matches out as an event.
 */
#include "lib/hotkeys.hpp"

#include <glib.h>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "base/text.hpp"

namespace larkspan {
namespace {

// The four registry operations all report a failed access with this code.
constexpr const char* kHotkeyStatePoisoned = "hotkey_state_poisoned";

bool is_cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

// The characters the final-sigma rule looks through when it searches for a neighbouring letter,
// such as combining marks and apostrophes.
bool is_case_ignorable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL: return true;
    default: break;
  }
  switch (c) {  // word-break MidLetter, MidNumLet and Single_Quote
    case 0x27:
    case 0x2E:
    case 0x3A:
    case 0xB7:
    case 0x387:
    case 0x5F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A: return true;
    default: return false;
  }
}

void append_utf8(std::string& out, gunichar c) {
  // g_unichar_to_utf8 writes up to six bytes and no terminator, so the returned length decides how
  // much is appended.
  char buf[6];
  out.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
}

// Full lower-case mapping, independent of the process locale: the simple mapping plus the two
// unconditional context rules (capital I with dot above, and final sigma).
std::string to_lower_full(std::u32string_view chars) {
  std::string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    gunichar c = chars[i];
    // The result is two code points, "i" and U+0307, which the one-to-one g_unichar_tolower cannot
    // give.
    if (c == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    if (c == 0x3A3) {
      bool cased_before = false;
      // Starts at the character before i and stops at index 0 without wrapping the unsigned
      // counter; for i = 0 the body never runs.
      for (size_t j = i; j-- > 0;) {
        if (is_case_ignorable(chars[j])) continue;
        cased_before = is_cased(chars[j]);
        break;
      }
      bool cased_after = false;
      for (size_t j = i + 1; j < chars.size(); ++j) {
        if (is_case_ignorable(chars[j])) continue;
        cased_after = is_cased(chars[j]);
        break;
      }
      // A sigma that ends a word takes the final form, as in ΟΔΟΣ. One that stands alone or has a
      // letter after it takes the ordinary form.
      append_utf8(out, cased_before && !cased_after ? 0x3C2 : 0x3C3);
      continue;
    }
    append_utf8(out, g_unichar_tolower(c));
  }
  return out;
}

uint64_t rotl(uint64_t x, int b) { return std::rotl(x, b); }

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

// SipHash with c rounds for each eight-byte word and d closing rounds; local_hotkey_id uses 1 and
// 3. Ids depend on each step here, so a change to the mixing gives different ids for the same
// input.
uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::span<const uint8_t> message) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  const size_t full = message.size() / 8 * 8;
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m = 0;
    // Reading from the highest byte down leaves the first byte lowest, so the word is
    // little-endian on any host.
    for (int b = 7; b >= 0; --b) m = (m << 8) | message[i + static_cast<size_t>(b)];
    v3 ^= m;
    for (int r = 0; r < c; ++r) sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The length modulo 256 fills the top byte and the zero to seven leftover bytes go below it, so
  // they cannot overlap. For 13 bytes, full is 8 and five bytes are left. This word is mixed in
  // even when nothing is left over.
  uint64_t last = static_cast<uint64_t>(message.size() & 0xFF) << 56;
  for (size_t i = full; i < message.size(); ++i) last |= static_cast<uint64_t>(message[i]) << (8 * (i - full));
  v3 ^= last;
  for (int r = 0; r < c; ++r) sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < d; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string normalize_accelerator(std::string_view accelerator) {
  std::string out;
  size_t start = 0;
  // The comparison includes the end so that a text ending in "+" yields one last empty part, and
  // start then moves past the end and stops the loop. Empty parts are dropped: " Ctrl ++ K"
  // becomes "ctrl+k", and "+" alone becomes an empty string.
  while (start <= accelerator.size()) {
    size_t plus = accelerator.find('+', start);
    if (plus == std::string_view::npos) plus = accelerator.size();
    std::u32string part = decode_utf8_lossy(accelerator.substr(start, plus - start));
    size_t begin = 0, end = part.size();
    while (begin < end && is_unicode_white_space(part[begin])) ++begin;
    while (end > begin && is_unicode_white_space(part[end - 1])) --end;
    std::string lowered = to_lower_full(std::u32string_view(part).substr(begin, end - begin));
    if (!lowered.empty()) {
      if (!out.empty()) out += '+';
      out += lowered;
    }
    start = plus + 1;
  }
  return out;
}

// Hashes the accelerator, a colon, the milliseconds and a closing 0xFF, a byte that does not occur
// in UTF-8 text. Equal accelerator and milliseconds give an equal id.
std::string local_hotkey_id(std::string_view normalized_accelerator, std::string_view millis) {
  std::vector<uint8_t> message(normalized_accelerator.begin(), normalized_accelerator.end());
  message.push_back(':');
  message.insert(message.end(), millis.begin(), millis.end());
  message.push_back(0xFF);
  // Sixteen digits and the terminator. Zero padding keeps the width fixed, so an id has 22
  // characters with its prefix.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash(1, 3, 0, 0, message)));
  return std::string("local-") + hex;
}

std::string system_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives "0", so the text never carries a minus sign.
  return std::to_string(ms < 0 ? 0 : ms);
}

nlohmann::ordered_json to_json(const LocalHotkey& hotkey) {
  nlohmann::ordered_json out;
  out["id"] = hotkey.id;
  out["accelerator"] = hotkey.accelerator;
  // The explicit ordered_json gives both branches a common type. An absent value is written as
  // null and the key stays, so the reply has the same five keys for each entry.
  out["description"] = hotkey.description ? nlohmann::ordered_json(*hotkey.description) : nullptr;
  out["action"] = hotkey.action ? nlohmann::ordered_json(*hotkey.action) : nullptr;
  out["created_at"] = hotkey.created_at;
  return out;
}

nlohmann::ordered_json to_json(const UnregisterResult& result) {
  return nlohmann::ordered_json{{"ok", true}, {"removed", result.removed}, {"hotkey_id", result.hotkey_id}};
}

std::expected<LocalHotkey, Error> register_local_hotkey(AppState& state, std::string_view accelerator,
                                                        std::optional<std::string> description,
                                                        std::optional<std::string> action, const MillisClock& clock) {
  std::string normalized = normalize_accelerator(accelerator);
  if (normalized.empty()) return std::unexpected(make_error("hotkey_accelerator_required"));
  LocalHotkey entry;
  // Has to come before the next line, which moves the normalised text away.
  entry.id = local_hotkey_id(normalized, clock());
  entry.accelerator = std::move(normalized);
  entry.description = std::move(description);
  entry.action = std::move(action);
  // The clock is read a second time, so created_at may be later than the time hashed into the id,
  // and the id cannot be relied on to be recomputed from it.
  entry.created_at = clock();
  return state.hotkeys.with(
      [&](std::vector<LocalHotkey>& list) {
        // No check for duplicates: the same accelerator registered twice gives two entries, and a
        // dispatch returns both.
        list.push_back(entry);
        return entry;
      },
      make_error(kHotkeyStatePoisoned));
}

std::expected<std::vector<LocalHotkey>, Error> list_local_hotkeys(AppState& state) {
  return state.hotkeys.with([](std::vector<LocalHotkey>& list) { return list; }, make_error(kHotkeyStatePoisoned));
}

std::expected<UnregisterResult, Error> unregister_local_hotkey(AppState& state, const std::string& hotkey_id) {
  return state.hotkeys.with(
      [&](std::vector<LocalHotkey>& list) {
        // The size before and after shows whether something was erased. Every entry with the id
        // goes, and an unknown id leaves the list as it was.
        size_t before = list.size();
        std::erase_if(list, [&](const LocalHotkey& h) { return h.id == hotkey_id; });
        return UnregisterResult{list.size() < before, hotkey_id};
      },
      make_error(kHotkeyStatePoisoned));
}

std::expected<std::vector<LocalHotkey>, Error> dispatch_local_hotkey(AppState& state, appshell::EventBus& events,
                                                                     std::string_view accelerator) {
  // An empty result needs no check here: registration refuses empty accelerators, so it matches
  // nothing.
  std::string normalized = normalize_accelerator(accelerator);
  return state.hotkeys.with(
      [&](std::vector<LocalHotkey>& list) {
        std::vector<LocalHotkey> matches;
        for (const auto& h : list)
          if (h.accelerator == normalized) matches.push_back(h);
        if (!matches.empty()) {
          // A failed emit is ignored and must not poison the registry.
          try {
            // All matches travel in one event, in registration order. Converting to plain json
            // sorts the keys by name, unlike the command's reply, which keeps their insertion
            // order.
            nlohmann::json payload = nlohmann::json::array();
            for (const auto& h : matches) payload.push_back(nlohmann::json(to_json(h)));
            events.emit(std::string(kLocalHotkeyEvent), payload);
          } catch (...) {
          }
        }
        // The matches are returned whether or not the emit succeeded, so the result does not tell
        // the caller about delivery.
        return matches;
      },
      make_error(kHotkeyStatePoisoned));
}

}  // namespace larkspan
