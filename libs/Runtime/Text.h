#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Small text rules that several parts of the installer share. Texts are UTF-8.
namespace Runtime {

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
