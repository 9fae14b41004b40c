#include "services/exportimport/vcard/reader.h"

#include <utility>

#include "services/exportimport/vcard/content_line.h"
#include "services/exportimport/vcard/encoding.h"
#include "services/exportimport/vcard/quoted_printable.h"
#include "services/exportimport/vcard/text.h"
#include "util/excerpt.h"

namespace vcard {

namespace {

std::string Unescaped(std::string_view value) {
  std::string out;
  AppendUnescaped(value, out);
  return out;
}

// `s` without the bytes `Cs` at either end.
template <char... Cs>
std::string_view Trim(std::string_view s) {
  auto trimmed = [](char c) { return ((c == Cs) || ...); };
  while (!s.empty() && trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && trimmed(s.back())) s.remove_suffix(1);
  return s;
}

// Whether a BEGIN or END value is VCARD. Old mail clients wrote "begin:vcard "
// with a blank after the value. Unescaping makes no letter and no blank, so
// the value as written tells.
bool IsVcard(std::string_view value) { return EqualsIgnoreCaseAscii(Trim<' ', '\t'>(value), "VCARD"); }

// The text to read: Utf8Text of `bytes`, or nothing with `*status` set.
std::string_view TextToRead(std::string_view bytes, std::string* storage, util::Status* status) {
  util::StatusOr<std::string_view> text = Utf8Text(bytes, storage);
  if (text.ok()) return *text;
  *status = text.status();
  return {};
}

}  // namespace

Reader::Reader(std::string_view text) : lines_(TextToRead(text, &utf8_, &status_)) {}

bool Reader::Fail(std::string message) {
  status_ = util::Status::InvalidArgument(std::move(message));
  return false;
}

bool Reader::Next(Contact* contact) {
  if (!status_.ok()) return false;
  std::string_view line;
  ContentLine cl;
  // BEGIN:VCARD, skipping what is no property.
  while (true) {
    if (!lines_.Next(&line)) return false;
    if (!ScanContentLine(line, &cl)) continue;
    if (!EqualsIgnoreCaseAscii(cl.name, "BEGIN")) {
      return Fail("vcard: expected BEGIN:VCARD, got " + util::Excerpt(ToUpperAscii(cl.name)));
    }
    if (!IsVcard(cl.value)) return Fail("vcard: invalid BEGIN value: " + util::Excerpt(Unescaped(cl.value)));
    break;
  }

  contact->name.clear();
  contact->phones.clear();
  bool has_fn = false;
  bool fn_declares_qp = false;
  bool has_version = false;
  bool version_21 = false;
  while (lines_.Next(&line)) {
    if (!ScanContentLine(line, &cl)) continue;
    if (EqualsIgnoreCaseAscii(cl.name, "END")) {
      if (!IsVcard(cl.value)) return Fail("vcard: invalid END value: " + util::Excerpt(Unescaped(cl.value)));
      if (fn_declares_qp || version_21) contact->name = DecodeQuotedPrintable(contact->name);
      return true;
    }
    if (EqualsIgnoreCaseAscii(cl.name, "TEL")) {
      // Only spaces, so a tab inside a number is left for the caller to see.
      // Unescaping neither makes nor takes spaces, so trimming first is the
      // same; decoding does make them ("=20"), so a decoded number is trimmed
      // after.
      std::string& phone = contact->phones.emplace_back();
      if (cl.has_params && lines_.DeclaresQuotedPrintable()) {
        const std::string decoded = DecodeQuotedPrintable(Unescaped(cl.value));
        phone = Trim<' '>(decoded);
      } else {
        AppendUnescaped(Trim<' '>(cl.value), phone);
      }
    } else if (!has_fn && EqualsIgnoreCaseAscii(cl.name, "FN")) {
      has_fn = true;
      AppendUnescaped(cl.value, contact->name);
      fn_declares_qp = lines_.DeclaresQuotedPrintable();
    } else if (!has_version && EqualsIgnoreCaseAscii(cl.name, "VERSION")) {
      has_version = true;
      version_21 = Unescaped(cl.value) == "2.1";
    }
  }
  return Fail("vcard: unexpected end of input inside a card");
}

util::StatusOr<std::vector<Contact>> parseVcard(std::string_view text) {
  Reader reader(text);
  std::vector<Contact> contacts;
  Contact contact;
  while (reader.Next(&contact)) contacts.push_back(std::move(contact));
  if (!reader.status().ok()) return reader.status();
  return contacts;
}

}  // namespace vcard
