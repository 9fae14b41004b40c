#include "services/exportimport/vcard/text.h"

#include <gtest/gtest.h>

namespace vcard {
namespace {

// Letters match in either case; no other pair of bytes one bit apart does.
TEST(VcardText, EqualsIgnoreCaseAscii) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"BEGIN", "begin", true}, {"vCard", "VCARD", true}, {"", "", true},   {"TEL", "TE", false},
      {"@", "`", false},        {"[", "{", false},        {"]", "}", false}, {"^", "~", false},
      {"\xC1", "\xE1", false},  {"1", "1", true},         {"FN", "FM", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoreCaseAscii(c.a, c.b), c.want) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace vcard
