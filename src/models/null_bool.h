#ifndef ADDRIX_MODELS_NULL_BOOL_H_
#define ADDRIX_MODELS_NULL_BOOL_H_

namespace models {

// The platform's nullable-boolean pair: `Valid` is false when absent.
struct SqlNullBool {
  bool Bool = false;
  bool Valid = false;
};

// A boolean that may be absent. Stored as NULL when absent, 1/0 otherwise;
// written to JSON as its value, or false when absent (never null).
struct NullBool : SqlNullBool {
  static NullBool Of(bool b) {
    NullBool n;
    n.Bool = b;
    n.Valid = true;
    return n;
  }
  // True only when present and true: an absent switch counts as off.
  bool IsTrue() const { return Valid && Bool; }
};

}  // namespace models

#endif  // ADDRIX_MODELS_NULL_BOOL_H_
