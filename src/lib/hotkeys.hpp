// The in-app hotkey registry: accelerator normalisation, entry ids and the four registry operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "appshell/app.hpp"
#include "base/error.hpp"
#include "state/app_state.hpp"
#include "state/local_hotkey.hpp"

namespace larkspan {

inline constexpr std::string_view kLocalHotkeyEvent = "larkspan://local-hotkey";

// SipHash with `c` compression and `d` finalisation rounds over a 128-bit key (k0, k1 little-endian
// halves); the 64-bit result is the exclusive-or of the four state words.
uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::span<const uint8_t> message);

// Splits at "+", trims Unicode white space from each part, lower-cases it with the full mapping,
// drops empty parts and joins the rest with "+".
std::string normalize_accelerator(std::string_view accelerator);

// "local-" and 16 lower-case hex digits of SipHash-1-3 (zero key) over "<accelerator>:<millis>" + 0xFF.
std::string local_hotkey_id(std::string_view normalized_accelerator, std::string_view millis);

// Milliseconds since the Unix epoch as a decimal string ("0" before the epoch).
using MillisClock = std::function<std::string()>;
std::string system_millis();

nlohmann::ordered_json to_json(const LocalHotkey& hotkey);  // members in field order

std::expected<LocalHotkey, Error> register_local_hotkey(AppState& state, std::string_view accelerator,
                                                        std::optional<std::string> description,
                                                        std::optional<std::string> action,
                                                        const MillisClock& clock = system_millis);
std::expected<std::vector<LocalHotkey>, Error> list_local_hotkeys(AppState& state);

struct UnregisterResult {
  bool removed = false;
  std::string hotkey_id;
};
std::expected<UnregisterResult, Error> unregister_local_hotkey(AppState& state, const std::string& hotkey_id);
nlohmann::ordered_json to_json(const UnregisterResult& result);

// Copies the matching entries and, when there is at least one, emits them as the local-hotkey event
// while the registry is still locked.
std::expected<std::vector<LocalHotkey>, Error> dispatch_local_hotkey(AppState& state, appshell::EventBus& events,
                                                                     std::string_view accelerator);

}  // namespace larkspan
