// UTF-8 helpers shared by the desktop-service commands.
#pragma once

#include <string>
#include <string_view>

namespace larkspan {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Decodes bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
std::string utf8_lossy(std::string_view bytes);

// Removes trailing Unicode white space (line breaks included); leading white space stays.
std::string trim_end_white_space(std::string_view utf8);

}  // namespace larkspan
