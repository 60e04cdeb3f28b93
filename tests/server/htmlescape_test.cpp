#include "server/htmlescape.h"

#include <gtest/gtest.h>

#include <string>

namespace gravix {
namespace {

TEST(HtmlEscape, EscapesMarkupAndKeepsEverythingElse) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text 123 /metrics", "plain text 123 /metrics"},
      {"&", "&amp;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"\"", "&quot;"},
      {"'", "&#39;"},
      // An entity already in the text is escaped again: the page shows the
      // text as logged, not what a browser would make of it.
      {"&amp;", "&amp;amp;"},
      {"</td><script>alert('x')</script>",
       "&lt;/td&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a=\"1\" b='2'", "a=&quot;1&quot; b=&#39;2&#39;"},
      // UTF-8 bytes, a tab, a line feed and a NUL pass through unchanged.
      {"Grüße – Ω 実験 \U0001F9EA", "Grüße – Ω 実験 \U0001F9EA"},
      {std::string("tab\there\nnul\0end", 16), std::string("tab\there\nnul\0end", 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HtmlEscape(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace gravix
