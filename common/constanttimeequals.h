// Comparison of secrets (passwords) whose running time does not tell how
// much of a guess was right. Pure function, safe from any thread.
#pragma once

#include <string_view>

namespace gravix {

// True when `a` and `b` hold the same bytes. Every byte position up to the
// longer length is visited whatever the contents, so the time taken depends
// on the lengths only, never on where the texts first differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace gravix
