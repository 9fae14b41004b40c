// Real exports of common phones and address books, read the way an import
// reads them: every file parses, and each card gives the name and the numbers
// that the file holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "services/exportimport/vcard/reader.h"

namespace vcard {
namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
  const char* root = std::getenv("ADDRIX_SOURCE_DIR");
  return fs::path(root ? root : ".") / "tests" / "data" / "vcard-corpus";
}

struct CorpusCase {
  std::string file;
  std::vector<Contact> want;
};

std::ostream& operator<<(std::ostream& os, const CorpusCase& c) { return os << c.file; }

const std::string kN = "\xC3\x91";  // Ñ

const std::vector<CorpusCase>& Cases() {
  static const std::vector<CorpusCase> cases = {
      // vCard 2.1 with quoted-printable names, one broken by a soft line break.
      {"John_Doe_ANDROID.vcf",
       {{"", {}},
        {"", {}},
        {kN + " " + kN + " " + kN + " " + kN + " " + kN + " ", {"123456789"}},
        {kN + " " + kN + " " + kN + " " + kN + " " + kN + " " + kN + " " + kN + " " + kN + " " + kN + " " + kN + " " +
             kN,
         {"123456", "234567", "3456789", "45678901"}},
        {kN + " " + kN + " " + kN + " " + kN + " ", {"123456", "123456", "123456"}},
        {kN + kN + kN + kN, {"55556666"}}}},
      {"John_Doe_BLACK_BERRY.vcf", {{"John Doe", {"+96123456789"}}}},
      // Folded TEL lines, and no line feed after the last END:VCARD.
      {"John_Doe_EVOLUTION.vcf", {{"Mr. John Richter, James Doe Sr.", {"905-666-1234", "905-555-1234"}}}},
      {"John_Doe_GMAIL.vcf", {{"Mr. John Richter, James Doe Sr.", {"905-555-1234", "905-666-1234"}}}},
      // CR CR LF line ends; a grouped TEL.
      {"John_Doe_IPHONE.vcf",
       {{"Mr. John Richter James Doe Sr.",
         {"905-555-1234", "905-666-1234", "905-777-1234", "905-888-1234", "905-999-1234", "905-111-1234",
          "905-222-1234"}}}},
      {"John_Doe_LOTUS_NOTES.vcf", {{"Mr. Doe John I Johny", {"+1 (212) 204-34456", "00-1-212-555-7777"}}}},
      {"John_Doe_MAC_ADDRESS_BOOK.vcf",
       {{"Mr. John Richter,James Doe Sr.",
         {"905-777-1234", "905-666-1234", "905-555-1234", "905-888-1234", "905-999-1234", "905-111-1234",
          "905-222-1234"}}}},
      {"John_Doe_MS_OUTLOOK.vcf", {{"Mr. John Richter James Doe Sr.", {"(905) 555-1234", "(905) 666-1234"}}}},
      {"fullcontact.vcf",
       {{"Prefix FirstName MiddleName LastName Suffix",
         {"555-555-1111", "555-555-1112", "555-555-1113", "555-555-1114", "555-555-1115", "555-555-1116",
          "555-555-1117", "555-555-1118", "555-555-1119"}}}},
      {"gmail-list.vcf", {{"Arnold Smith", {}}, {"Chris Beatle", {}}, {"Doug White", {}}}},
      {"gmail-single.vcf", {{"Greg Dartmouth", {"555 555 1111", "555 555 2222"}}}},
      {"gmail-single2.vcf",
       {{"VCard Test",
         {"5555551111", "5555551112", "5555551113", "5555551114", "5555551115", "5555551116", "5555551117",
          "5555551118", "5555551119", "5555551120", "5555551121"}}}},
      // The exporter wrote placeholder texts as the numbers.
      {"outlook-2003.vcf", {{"John Doe III", {"BusinessPhone", "HomePhone", "MobilePhone", "BusinessFaxPhone"}}}},
      {"outlook-2007.vcf",
       {{"Mr. Michael Angstadt Jr.", {"(111) 555-1111", "(111) 555-2222", "(111) 555-4444", "(111) 555-3333"}}}},
      {"rfc2426-example.vcf",
       {{"Frank Dawson", {"+1-919-676-9515", "+1-919-676-9564"}},
        {"Tim Howes", {"+1-415-937-3419", "+1-415-528-4164"}}}},
      // vCard 4.0 "tel:" URIs, one with an extension, after quoted type lists.
      {"rfc6350-example.vcf", {{"Simon Perreault", {"tel:+1-418-656-9254;ext=102", "tel:+1-418-262-6501"}}}},
      {"thunderbird-MoreFunctionsForAddressBook-extension.vcf",
       {{"John Doe", {"555-555-1111", "555-555-2222", "555-555-5555", "555-555-3333", "555-555-4444"}}}},
  };
  return cases;
}

class VcardCorpus : public testing::TestWithParam<CorpusCase> {};

TEST_P(VcardCorpus, ReadsNamesAndNumbers) {
  const fs::path path = CorpusDir() / GetParam().file;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << path;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  util::StatusOr<std::vector<Contact>> r = parseVcard(text);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(*r, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Files, VcardCorpus, testing::ValuesIn(Cases()), [](const auto& info) {
  std::string name = fs::path(info.param.file).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// A file added to the corpus must get its expectations here too.
TEST(VcardCorpusFiles, EveryFileHasACase) {
  ASSERT_TRUE(fs::is_directory(CorpusDir())) << CorpusDir();
  std::set<std::string> covered;
  for (const CorpusCase& c : Cases()) covered.insert(c.file);
  for (const auto& entry : fs::directory_iterator(CorpusDir())) {
    if (entry.path().extension() != ".vcf") continue;
    EXPECT_TRUE(covered.count(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
}  // namespace vcard
