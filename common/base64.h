// Base64 text form of cipher texts. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

// Base64 of `bytes` (alphabet A-Z a-z 0-9 + /), "=" filling the last group,
// no line breaks.
std::string EncodeBase64(std::string_view bytes);

// Decodes `text` in groups of four characters. Every character must lie
// between "+" and "z"; otherwise throws std::runtime_error("Invalid Base64
// Character"). Characters in that range outside the alphabet ("=" among them)
// count as the value 127. A group gives one byte when its third character is
// "=", two when its fourth is "=", three otherwise.
// A text whose length is not a multiple of four is decoded, not rejected: its
// incomplete last group gives the bytes its characters fully determine, as if
// the missing characters were "=" (two characters give one byte, three give
// two, a single character gives none). Unpadded Base64 thus decodes as padded.
std::string DecodeBase64(std::string_view text);
