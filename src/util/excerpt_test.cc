/*
 * Runs Excerpt over a table of inputs and compares each result exactly: which text passes
 * unchanged, how single bytes are escaped and where the cut falls. A failing row prints its label
 * and the later rows still run.
 */
#include "util/excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(Excerpt, EscapesAndCuts) {
  const std::string x100(100, 'x');
  const std::string x99(99, 'x');
  struct Case {
    const char* what;
    std::string in;
    // The whole result, marker included. The N in the marker counts raw input bytes: 99 x's and
    // two three-byte characters give 99 + 6 = 105.
    std::string want;
  } cases[] = {
      {"plain text stays", "TEL;CELL", "TEL;CELL"},
      {"empty", "", ""},
      {"Chinese stays", "通讯录备份-张三", "通讯录备份-张三"},
      {"line breaks and tab", "a\r\nb\tc", R"(a\r\nb\tc)"},
      {"terminal escape sequence", "\x1b[31mred", R"(\x1b[31mred)"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), R"(a\x00b\x7f)"},
      {"backslash and quote, so escapes stay unambiguous", R"(a\n"b")", R"(a\\n\"b\")"},
      {"invalid UTF-8", "ok\xff\xc3", R"(ok\xff\xc3)"},
      {"C1 control character", "a\xc2\x9b" "1m", R"(a\x9b1m)"},
      {"line separator", "a\xe2\x80\xa8" "b", R"(a\u2028b)"},
      {"exactly the limit is not cut", x100, x100},
      {"one byte over is cut", x100 + "y", x100 + "...[cut, 101 bytes]"},
      {"5 MB name", std::string(5 << 20, 'X'), std::string(100, 'X') + "...[cut, 5242880 bytes]"},
      {"a character across the limit goes whole", x99 + "张三", x99 + "...[cut, 105 bytes]"},
      {"a character ending at the limit stays", std::string(97, 'x') + "张三", std::string(97, 'x') + "张...[cut, 103 bytes]"},
      {"a four-byte character across the limit", std::string(98, 'x') + "\xf0\x9f\x90\xb6", std::string(98, 'x') + "...[cut, 102 bytes]"},
      {"control bytes are cut by raw length", std::string(150, '\n'), [] {
         std::string s;
         // The limit applies before escaping, so 100 newline bytes are kept and each grows to two
         // characters, 200 in all ahead of the marker.
         for (int i = 0; i < 100; ++i) s += "\\n";
         return s + "...[cut, 150 bytes]";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(Excerpt(c.in), c.want) << c.what;
}

}  // namespace
}  // namespace util
