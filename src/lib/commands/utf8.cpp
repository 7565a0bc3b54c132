/*
 * Converts between UTF-8 bytes and code points, replacing bad input instead of failing. Cleaning
 * and trimming both decode first and then encode again, so their output is well-formed even where
 * the input was not. Trimming works on whole code points for the same reason: a multi-byte space
 * is removed entirely or not at all.
 */
#include "lib/commands/utf8.hpp"

namespace larkspan {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  size_t i = 0;
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp = 0;
    // C0 and C1 could only begin overlong forms, so they fall to the last branch together with
    // stray continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
      // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates after ED,
      // and values above U+10FFFF after F4.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // k ends as the number of bytes accepted, lead byte included. For E2 82 41 the loop stops at k
    // = 2, so one U+FFFD is written and decoding resumes at 41, which is kept as "A".
    size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= n) break;
      const unsigned char c = at(i + k);
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k <= need) {
      out.push_back(0xFFFD);  // the valid prefix counts as one bad sequence
      i += k;
      continue;
    }
    out.push_back(cp);
    i += need + 1;
  }
  return out;
}

// Expects Unicode scalar values, as the decoder yields them. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) { return encode_utf8(decode_utf8_lossy(bytes)); }

std::string trim_end_white_space(std::string_view utf8) {
  std::u32string text = decode_utf8_lossy(utf8);
  while (!text.empty() && is_unicode_white_space(text.back())) text.pop_back();
  return encode_utf8(text);
}

}  // namespace larkspan
