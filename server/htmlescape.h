// Text made safe to stand in an HTML document, as element content or inside
// a quoted attribute value. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace gravix {

// `text` with & < > " ' replaced by their character references; every other
// byte, UTF-8 sequences included, is kept as it is.
std::string HtmlEscape(std::string_view text);

}  // namespace gravix
