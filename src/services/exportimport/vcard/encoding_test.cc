#include "services/exportimport/vcard/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "services/exportimport/vcard/test_utf16.h"

namespace vcard {
namespace {

std::string Repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
std::u16string Repeated(std::u16string_view s, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A UTF-16 file is converted into room the size of its UTF-8 text, held for
// the whole parse: sized for the worst case (three bytes a unit), the room of
// ASCII text would be three times the text, zero-filled.
TEST(VcardUtf8Text, Utf16TakesTheRoomOfItsUtf8) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"ASCII", Repeated(u"FN:Ann\r\nTEL:+1 555\r\n", 1000), Repeated("FN:Ann\r\nTEL:+1 555\r\n", 1000)},
      {"CJK", Repeated(u"张三李四", 1000), Repeated("张三李四", 1000)},
      {"one to four bytes a character", Repeated(u"AÑ张😀", 1000), Repeated("AÑ张😀", 1000)},
      {"only the mark", u"", ""},
  };
  for (const Case& c : cases) {
    for (const bool big_endian : {false, true}) {
      std::string storage;
      util::StatusOr<std::string_view> text = Utf8Text(Utf16(c.utf16, big_endian), &storage);
      ASSERT_TRUE(text.ok()) << c.what << ": " << text.status().ToString();
      EXPECT_EQ(*text, c.utf8) << c.what;
      EXPECT_LE(storage.capacity(), c.utf8.size() + 32) << c.what << ", big-endian " << big_endian;
    }
  }
}

}  // namespace
}  // namespace vcard
