#include "models/json_text.h"

#include <array>
#include <charconv>
#include <cstring>

namespace models {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Bytes that may stand in a JSON string as they are: printable ASCII other
// than the quote and the backslash (DEL included, as the serializer keeps it).
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();
inline bool Plain(unsigned char c) { return kPlain[c]; }

// The length of the valid UTF-8 sequence at s[i] (lead byte >= 0x80), or 0
// with *bad set to the number of bytes to drop: 1 for a bad lead byte, the
// length of the valid-looking prefix when a later byte cuts the sequence.
size_t Utf8Length(std::string_view s, size_t i, size_t* bad) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;   // no overlong forms
    if (c == 0xED) hi = 0x9F;   // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;   // no overlong forms
    if (c == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) {
      *bad = s.size() - i;  // cut by the end of the text
      return 0;
    }
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      *bad = k;
      return 0;
    }
  }
  return n;
}

// The escape of an ASCII byte that is not plain.
std::string_view EscapeOf(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: {
      // \u00XX for every other control byte: six bytes each, in a table
      // made once.
      static constexpr auto kU = [] {
        std::array<std::array<char, 6>, 0x20> t{};
        constexpr char kHex[] = "0123456789abcdef";
        for (int b = 0; b < 0x20; ++b) t[b] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        return t;
      }();
      return std::string_view(kU[c].data(), 6);
    }
  }
}

// Where AppendJsonString and WriteJsonString put their bytes: a string that
// grows, or room made ahead.
struct StringSink {
  std::string* out;
  void Put(char c) { out->push_back(c); }
  void Put(const char* p, size_t n) { out->append(p, n); }
};
struct RoomSink {
  char* p;
  void Put(char c) { *p++ = c; }
  void Put(const char* from, size_t n) {
    std::memcpy(p, from, n);
    p += n;
  }
};

template <class Sink>
void PutJsonString(Sink& sink, std::string_view s) {
  sink.Put('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && Plain(static_cast<unsigned char>(s[run]))) ++run;
    sink.Put(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const std::string_view e = EscapeOf(c);
      sink.Put(e.data(), e.size());
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t n = Utf8Length(s, i, &bad);
    if (n > 0) {
      sink.Put(s.data() + i, n);
      i += n;
    } else {
      sink.Put(kReplacement, sizeof kReplacement - 1);
      i += bad;
    }
  }
  sink.Put('"');
}

template <class Int>
void AppendInt(std::string* out, Int v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

template <class Json>
void AppendDump(std::string* out, const Json& v) {
  out->append(v.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  StringSink sink{out};
  PutJsonString(sink, s);
}

char* WriteJsonString(char* p, std::string_view s) {
  RoomSink sink{p};
  PutJsonString(sink, s);
  return sink.p;
}

void AppendJsonValue(std::string* out, uint64_t v) { AppendInt(out, v); }
void AppendJsonValue(std::string* out, int64_t v) { AppendInt(out, v); }

void AppendJsonValue(std::string* out, const StringArray& v) {
  out->push_back('[');
  for (size_t i = 0; i < v.items.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendJsonString(out, v.items[i]);
  }
  out->push_back(']');
}

void AppendJsonValue(std::string* out, const std::vector<uint64_t>& v) {
  out->push_back('[');
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendInt(out, v[i]);
  }
  out->push_back(']');
}

// Free-form values are rare (no stored record has one): the document's own
// serializer writes them, so they match by construction.
void AppendJsonValue(std::string* out, const nlohmann::json& v) { AppendDump(out, v); }
void AppendJsonValue(std::string* out, const OrderedJson& v) { AppendDump(out, v); }

}  // namespace models
