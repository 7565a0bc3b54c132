// Text helpers: UTF-8 decoding with replacement, Unicode white space, trimming.
#pragma once

#include <string>
#include <string_view>

namespace larkspan {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
std::string utf8_lossy(std::string_view bytes);

// Leading and trailing Unicode white space removed; an invalid sequence counts as text.
std::string_view trim_unicode(std::string_view text);

// Removes trailing Unicode white space (line breaks included); leading white space stays.
std::string trim_end_white_space(std::string_view utf8);

// Leading and trailing ASCII white space (" \t\n\v\f\r") removed.
std::string_view trim_ascii(std::string_view text);

}  // namespace larkspan
