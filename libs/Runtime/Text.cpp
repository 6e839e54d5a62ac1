/*
 * Decodes UTF-8 one code point at a time and builds the repairing and trimming of text on that
 * decoder. ToValidUtf8 and Trim walk a text by the length DecodeUtf8 reports, which is at least 1
 * even for invalid input, so their loops always end. Integer parsing works on single bytes instead
 * and has its own, narrower notion of white space.
 */
#include "Runtime/Text.h"

#include <limits>

namespace Runtime {
namespace {

bool IsInvariantWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

char32_t DecodeUtf8(std::string_view text, std::size_t& length) {
  // Through unsigned char, since a plain char may be signed and bytes from 0x80 on would compare
  // as negative. The text must not be empty: byte 0 is read unchecked.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  length = 1;
  if (lead < 0x80) return lead;
  // The sequence's length, the lead byte's payload bits, and the range of the second byte,
  // which is narrower after E0, ED, F0 and F4: that is what rules out overlong forms,
  // surrogates and values beyond U+10FFFF.
  std::size_t size = 0;
  char32_t code_point = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return U'\uFFFD';
  }
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    // The size test comes first, so a cut sequence is not read past its end. In E2 82 41 the third
    // byte fails at i = 2: two bytes are consumed and 41 is decoded next.
    if (i >= text.size() || byte(i) < low || byte(i) > high) {
      // The bytes so far are the longest start of a valid sequence: one replacement for all.
      length = i;
      return U'\uFFFD';
    }
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  length = size;
  return code_point;
}

std::string ToValidUtf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string valid;
  // Only a first estimate: a single invalid byte grows to the three bytes of the replacement.
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    const char32_t code_point = DecodeUtf8(text.substr(at), length);
    // A replaced sequence and a U+FFFD that stood in the text both come out as U+FFFD.
    valid += code_point == U'\uFFFD' ? kReplacement : text.substr(at, length);
    at += length;
  }
  return valid;
}

bool IsWhiteSpace(char32_t code_point) {
  switch (code_point) {
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return (code_point >= U'\t' && code_point <= U'\r') ||
             (code_point >= U'\u2000' && code_point <= U'\u200A');
  }
}

bool IsNullOrWhiteSpace(std::string_view text) { return Trim(text).empty(); }

// One forward pass: begin stays at the first code point that is not white space, end moves behind
// the latest one. " a b " gives 1 and 4, hence "a b"; white space alone leaves end at 0 and yields
// an empty view. The result points into the caller's text.
std::string_view Trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    char32_t code_point = DecodeUtf8(text.substr(at), length);
    if (!IsWhiteSpace(code_point)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Writes value only on kOk.
NumberParseResult ParseInt32(std::string_view text, std::int32_t& value) {
  while (!text.empty() && IsInvariantWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsInvariantWhite(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return NumberParseResult::kFormat;
  // All characters are checked before any is converted, so "99999999999x" is a format error and
  // not an overflow.
  for (char c : text) {
    if (c < '0' || c > '9') return NumberParseResult::kFormat;
  }
  // Negated in 64 bits because 2147483648, the magnitude of the smallest value, does not fit in
  // 32.
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::int64_t{std::numeric_limits<std::int32_t>::max()};
  std::int64_t magnitude = 0;
  for (char c : text) {
    magnitude = magnitude * 10 + (c - '0');
    // Tested after every digit, which keeps magnitude far below the 64-bit range however long the
    // text is.
    if (magnitude > limit) return NumberParseResult::kOverflow;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return NumberParseResult::kOk;
}

std::optional<std::int32_t> TryParseInt32(std::string_view text) {
  std::int32_t value = 0;
  if (ParseInt32(text, value) != NumberParseResult::kOk) return std::nullopt;
  return value;
}

}  // namespace Runtime
