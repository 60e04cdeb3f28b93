// The lab application's code page for the texts it stores in lan_tbl.
//
// The rule: every stored byte is one character of Windows-1252. Bytes
// 0x00-0x7F and 0xA0-0xFF are the code points of the same value; 0x80-0x9F
// are the code page's printable characters (0x80 is U+20AC, 0x99 U+2122, ...),
// except the five bytes the code page leaves undefined, 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D, which stand for the control code points U+0081, U+008D,
// U+008F, U+0090 and U+009D. So every byte string decodes, and encoding the
// result gives back exactly the same bytes. A character outside these 256
// has no byte and cannot be stored.
//
// Not for file paths or registry values, which are the system's own text.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gravix {

// The character that `byte` stands for.
char32_t Windows1252ToCodePoint(unsigned char byte);

// The byte that stands for `c`, or nullopt when Windows-1252 cannot hold it.
std::optional<unsigned char> CodePointToWindows1252(char32_t c);

// Every byte of `bytes` as its character; never fails.
std::u32string DecodeWindows1252(std::string_view bytes);

// The bytes of `text`, or nullopt when some character has no byte.
std::optional<std::string> EncodeWindows1252(std::u32string_view text);

}  // namespace gravix
