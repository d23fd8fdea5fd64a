// JSON of the stored records, written and read through their field tables.
#include <limits>
#include <type_traits>

#include "db/json/json.h"
#include "db/json/json_writer.h"

namespace db {
namespace {

// Has no failure of its own to report: it returns ok once the object is closed, and the members
// come from R's field table.
template <class R>
common::Error WriteObject(const R& v, std::string* out) {
  JsonWriter w(out);
  w.BeginObject();
  WriteFields(&w, v);
  w.EndObject();
  return {};
}

// Names the key and the expected type: "id" with "целое число" gives "поле id: ожидается целое
// число".
common::Error WrongType(std::string_view key, std::string_view expected) {
  return common::Error::New("поле " + std::string(key) + ": ожидается " + std::string(expected));
}

// Reads the members of j that match a JSON key of R into *out. A null
// member leaves its field as it was; a member of the wrong JSON type fails
// and leaves *out unchanged.
template <class R>
common::Error ReadFields(const nlohmann::json& j, R* out) {
  // A null body counts as an empty one: it succeeds and changes nothing.
  if (j.is_null()) return {};
  if (!j.is_object()) return common::Error::New("ожидается объект JSON");
  // Members are read into a copy, so a bad value at a later key cannot leave earlier keys applied
  // to *out.
  R rec = *out;
  for (const Field<R>& f : FieldsOf<R>()) {
    if (f.json.empty() || (f.flags & kWriteOnly) != 0) continue;
    auto it = j.find(f.json);
    if (it == j.end() || it->is_null()) continue;
    // The visit turns the table's member pointer into the field's real type, and the branch for
    // that type is picked at compile time.
    common::Error err = std::visit(
        [&](auto m) -> common::Error {
          auto& field = rec.*m;
          using T = std::decay_t<decltype(field)>;
          if constexpr (std::is_same_v<T, std::string>) {
            if (!it->is_string()) return WrongType(f.json, "строка");
            field = it->template get<std::string>();
            return {};
          } else if constexpr (std::is_same_v<T, int64_t>) {
            // nlohmann::json reports unsigned numbers as integers too, and its parser stores
            // non-negative ones as unsigned. So -2 is taken here and 5 by the next branch, which
            // also refuses 9223372036854775808, one above the int64_t maximum. A number such as
            // 1e3 is parsed as floating point and fits neither.
            if (it->is_number_integer() && !it->is_number_unsigned()) {
              field = it->template get<int64_t>();
              return {};
            }
            if (it->is_number_unsigned() &&
                it->template get<uint64_t>() <=
                    static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
              field = static_cast<int64_t>(it->template get<uint64_t>());
              return {};
            }
            return WrongType(f.json, "целое число");
          } else {
            // Reached only when the body gives a non-null value for a field of another type;
            // leaving that key out is no error.
            return WrongType(f.json, "значение, которое не читается из JSON");
          }
        },
        f.member);
    if (err) return err;
  }
  *out = std::move(rec);
  return {};
}

}  // namespace

common::Error WriteJson(const CashWithStore& v, std::string* out) { return WriteObject(v, out); }
common::Error WriteJson(const Store& v, std::string* out) { return WriteObject(v, out); }
common::Error WriteJson(const StoreWithCashs& v, std::string* out) { return WriteObject(v, out); }
common::Error WriteJson(const Ad& v, std::string* out) { return WriteObject(v, out); }
common::Error WriteJson(const Document& v, std::string* out) { return WriteObject(v, out); }
common::Error WriteJson(const DocumentPayment& v, std::string* out) { return WriteObject(v, out); }
common::Error WriteJson(const Intervention& v, std::string* out) { return WriteObject(v, out); }
common::Error WriteJson(const Position& v, std::string* out) { return WriteObject(v, out); }
common::Error WriteJson(const Session& v, std::string* out) { return WriteObject(v, out); }

common::Error ReadJson(const nlohmann::json& j, CashWithStore* out) { return ReadFields(j, out); }
common::Error ReadJson(const nlohmann::json& j, Store* out) { return ReadFields(j, out); }

}  // namespace db
