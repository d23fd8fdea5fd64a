// The JSON text writer behind json.h: appends compact JSON to a string,
// placing the commas itself, and writes a record's members from its field
// table.
//
// Forms: strings are escaped as JSON requires, with invalid UTF-8 replaced
// by U+FFFD so the text is always valid JSON; integers in decimal, 128-bit
// ones with all their digits (a reader that parses numbers as doubles gets
// the right magnitude); doubles in their shortest round-trip form (plain
// notation from 1e-6 up to 1e21, exponent notation outside, e.g. 0.25,
// 1e-7), non-finite values as null; points in time as RFC 3339 text;
// opening hours in the text form of hours::Format.
//
// Thread safety: a writer belongs to one caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/int128.h"
#include "common/time.h"
#include "db/records.h"

namespace db {

class JsonWriter {
 public:
  explicit JsonWriter(std::string* out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member of the current object.
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // The exact integer, however many digits it takes.
  void Int128(common::Int128 v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  void Time(const common::Time& t);
  // A value already in compact JSON text form, written as it is.
  void Json(std::string_view text);

 private:
  // Starts a value: a comma when it follows another element.
  void Separate();

  std::string* out_;
  bool after_value_ = false;
};

// Writes the members of rec that have a JSON key, in field order, into the
// object being written.
template <class R>
void WriteFields(JsonWriter* w, const R& rec);

namespace internal {

inline void WriteValue(JsonWriter* w, int64_t v) { w->Int(v); }
inline void WriteValue(JsonWriter* w, int32_t v) { w->Int(v); }
inline void WriteValue(JsonWriter* w, uint32_t v) { w->Uint(v); }
inline void WriteValue(JsonWriter* w, uint64_t v) { w->Uint(v); }
inline void WriteValue(JsonWriter* w, common::Int128 v) { w->Int128(v); }
inline void WriteValue(JsonWriter* w, double v) { w->Double(v); }
inline void WriteValue(JsonWriter* w, bool v) { w->Bool(v); }
inline void WriteValue(JsonWriter* w, const std::string& v) { w->String(v); }
inline void WriteValue(JsonWriter* w, const common::Time& v) { w->Time(v); }
inline void WriteValue(JsonWriter* w, const NullString& v) {
  if (v.Valid) {
    w->String(v.String);
  } else {
    w->Null();
  }
}
// Hours in their own text form (hours::Format), null for none.
inline void WriteValue(JsonWriter* w, const std::optional<hours::OpeningHours>& v) {
  if (v) {
    w->Json(hours::Format(*v));
  } else {
    w->Null();
  }
}
inline void WriteValue(JsonWriter* w, const std::vector<DocumentPayment>& v) {
  w->BeginArray();
  for (const DocumentPayment& p : v) {
    w->BeginObject();
    WriteFields(w, p);
    w->EndObject();
  }
  w->EndArray();
}

}  // namespace internal

template <class R>
void WriteFields(JsonWriter* w, const R& rec) {
  for (const Field<R>& f : FieldsOf<R>()) {
    if (f.json.empty()) continue;
    std::visit(
        [&](auto m) {
          const auto& value = rec.*m;
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            if ((f.flags & kOmitEmpty) != 0 && value.empty()) return;
          }
          w->Key(f.json);
          internal::WriteValue(w, value);
        },
        f.member);
  }
}

}  // namespace db
