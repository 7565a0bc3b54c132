/*
 * Checks, repairs, converts and trims UTF-8 text. The functions that walk bytes step with
 * utf8_sequence, moving on by a valid length or, where they tolerate errors, by the size of the
 * bad prefix. decode_at checks nothing itself and may follow only a non-zero length from
 * utf8_sequence. The trim functions that return views point into the caller's bytes, which must
 * outlive the result.
 */
#include "base/text.hpp"

namespace larkspan {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the bytes of its maximal
// invalid prefix (each such prefix becomes one replacement character).
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Starts at 1 so that callers adding `bad` move on even when the lead byte itself is refused.
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need = 0;
  // Only the second byte's range depends on the lead byte: the raised `lo` after E0 and F0
  // excludes overlong forms, the lowered `hi` excludes surrogates after ED and values above
  // U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // In E2 82 41, 82 passes and makes this 2, then 41 fails: one replacement covers E2 82, and 41
    // is read again as a character of its own.
    bad = k + 1;
  }
  return need + 1;
}

// The code point of a valid sequence.
char32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) return b0;
  // The mask keeps the lead byte's payload. For E2 82 AC, 0x7F >> 3 is 0x0F, leaving 2; the next
  // two bytes add six bits each, giving 0x20AC.
  char32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) {
      out.push_back(0xFFFD);
      i += bad;
    } else {
      out.push_back(decode_at(bytes, i, len));
      i += len;
    }
  }
  return out;
}

// Expects valid code points, such as decode_utf8_lossy produces; the ranges only choose the length
// and reject nothing.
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

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(text, begin, bad);
    if (len == 0 || !is_unicode_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // Moves past each character that is not white space and past malformed bytes, so inner spaces
  // are kept and trailing ones fall off. Text of white space alone leaves `end` equal to `begin`,
  // an empty view.
  size_t end = begin;
  size_t i = begin;
  while (i < text.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(text, i, bad);
    if (len == 0) {
      i += bad;
      end = i;
      continue;
    }
    if (!is_unicode_white_space(decode_at(text, i, len))) end = i + len;
    i += len;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Leading white space stays. The result is a new string in which malformed bytes have become
// U+FFFD, even in the middle of the text.
std::string trim_end_white_space(std::string_view utf8) {
  std::u32string text = decode_utf8_lossy(utf8);
  while (!text.empty() && is_unicode_white_space(text.back())) text.pop_back();
  return encode_utf8(text);
}

}  // namespace larkspan
