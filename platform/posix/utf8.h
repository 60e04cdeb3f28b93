// UTF-8 encoding of single code points, for readers of UTF-16 text.
// Pure function, safe from any thread.
#pragma once

#include <string>

namespace gravix {

// Appends the UTF-8 form of `c` (at most U+10FFFF; callers reject unpaired
// surrogates before) to `out`.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace gravix
