#ifndef ADDRIX_MODELS_FIELDS_H_
#define ADDRIX_MODELS_FIELDS_H_

// The one walk over a record's field description (see field.h) that the
// columns, the row reading and the JSON forms all use: each field with its
// column and its parsed JSON key, and the member it names in a record.

#include <type_traits>
#include <vector>

#include "models/field.h"
#include "models/tag.h"

namespace models {

// One field of a description, embedded parts flattened in place.
struct FieldInfo {
  const char* name;  // the Go-style field name, "CreatedAt"
  Column column;     // column.stored() is false for fields that are not stored
  JsonKey json;      // parsed from the tag
};

namespace internal {

class FieldCollector {
 public:
  explicit FieldCollector(std::vector<FieldInfo>* out) : out_(out) {}
  template <class P>
  void Embed(const char*) { P::Describe(*this); }
  template <class C, class M>
  void Field(M C::*, const char* name, const Column& col, const char* tag) {
    out_->push_back(FieldInfo{name, col, ParseJsonKey(tag)});
  }

 private:
  std::vector<FieldInfo>* out_;
};

template <class R, class Fn>
class FieldWalker {
 public:
  FieldWalker(R& rec, Fn& fn, const FieldInfo* first) : rec_(rec), fn_(fn), next_(first) {}
  template <class P>
  void Embed(const char*) { P::Describe(*this); }
  template <class C, class M>
  void Field(M C::*member, const char*, const Column&, const char*) {
    fn_(*next_++, rec_.*member);
  }

 private:
  R& rec_;
  Fn& fn_;
  const FieldInfo* next_;
};

}  // namespace internal

// The fields of R in description order (embedded parts first, where they are
// embedded); described and parsed once per type.
template <class R>
const std::vector<FieldInfo>& FieldsOf() {
  static const std::vector<FieldInfo> fields = [] {
    std::vector<FieldInfo> f;
    internal::FieldCollector c(&f);
    R::Describe(c);
    return f;
  }();
  return fields;
}

// Calls fn(const FieldInfo&, member) for every field of `rec`, in the order
// of FieldsOf; the member is const when `rec` is.
template <class R, class Fn>
void ForEachField(R& rec, Fn&& fn) {
  using Plain = std::remove_const_t<R>;
  internal::FieldWalker<R, Fn> w(rec, fn, FieldsOf<Plain>().data());
  Plain::Describe(w);
}

}  // namespace models

#endif  // ADDRIX_MODELS_FIELDS_H_
