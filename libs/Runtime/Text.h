#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text rules that several parts of the installer share. Texts are UTF-8.
namespace Runtime {

// The code point at the start of a non-empty UTF-8 text and, in `length`, the bytes it takes.
// A byte that does not begin a valid sequence (a stray continuation byte, an overlong form, a
// surrogate, a value beyond U+10FFFF, a cut sequence) yields U+FFFD with a length of 1.
char32_t DecodeUtf8(std::string_view text, std::size_t& length);

// The text with each byte that DecodeUtf8 does not take as part of a valid sequence replaced by
// U+FFFD, so that the result is valid UTF-8. A valid text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

// Whether the code point is white space: the Unicode White_Space property (blank, tab to
// carriage return, U+0085, the no-break and typographic spaces, the line and paragraph
// separators).
bool IsWhiteSpace(char32_t code_point);

// Empty, or white space only. Bytes that are no valid UTF-8 count as text.
bool IsNullOrWhiteSpace(std::string_view text);

// The text without white space at either end.
std::string_view Trim(std::string_view text);

enum class NumberParseResult { kOk, kFormat, kOverflow };

// A 32-bit integer as the invariant culture writes it: optional white space (tab to carriage
// return, blank) around an optional "+" or "-" and one or more decimal digits. No separators,
// no decimal point, no exponent.
NumberParseResult ParseInt32(std::string_view text, std::int32_t& value);
std::optional<std::int32_t> TryParseInt32(std::string_view text);

}  // namespace Runtime
