/*
 * Turns parsed JSON into the API's records and writes answers as JSON text. A ReadJson for a
 * record refuses what is not an object (csError also takes null), then takes one key after
 * another; the shared helpers leave the target alone when a key is absent or null. The first error
 * ends a read and the fields set before it stay set, so a record is usable only after success. An
 * Error that tests true is a failure, {} is success. Lists and the import answer are built in a
 * local, so a failure there leaves *out as it was.
 */
#include "api/types.h"

#include <limits>
#include <string_view>

#include "common/time.h"

namespace api {
namespace {

using nlohmann::json;

// A number under "id" gives: json: cannot read number into "id" of type string. Only the JSON type
// of the refused value enters the text, not the value, so a mistyped password is not repeated in
// the message.
common::Error typeError(std::string_view key, std::string_view want, const json& got) {
  return common::Error::New("json: cannot read " + std::string(got.type_name()) + " into \"" +
                            std::string(key) + "\" of type " + std::string(want));
}

common::Error notObject(std::string_view what, const json& got) {
  return common::Error::New("json: cannot read " + std::string(got.type_name()) + " into " +
                            std::string(what));
}

// An absent key or null keeps *out.
common::Error readString(const json& obj, std::string_view key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return typeError(key, "string", *it);
  *out = it->get<std::string>();
  return {};
}

// A period's bound as the storage compares it with the stored UTC texts:
// the same instant written in UTC, held within the years the stored form
// can write (a bound past them selects as the first or last of them does).
common::Time storedInstant(const common::Time& t) {
  // The limits are tested on the instant, not on the written year, because an offset can carry a
  // bound over the edge: 9999-12-31T23:30:00-01:00 is 10000-01-01T00:30:00Z, 1801 seconds past
  // this constant, and is held at the last nanosecond of 9999.
  constexpr int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z
  if (t.seconds < common::Time::kZeroSeconds) return common::Time::Zero();
  if (t.seconds > kLastSecond) return common::Time{kLastSecond, 999999999, 0};
  return t.Utc();
}

common::Error readTime(const json& obj, std::string_view key, common::Time* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return typeError(key, "time", *it);
  std::optional<common::Time> t = common::ParseRfc3339(it->get_ref<const std::string&>());
  if (!t) return common::Error::New("json: \"" + std::string(key) + "\" is not an RFC 3339 time");
  *out = *t;
  return {};
}

// An absent key or null keeps *out; otherwise an integer within 64 bits.
common::Error readInt64(const json& obj, std::string_view key, std::optional<int64_t>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // The parser keeps a non-negative literal as unsigned, and is_number_integer accepts both kinds,
  // so the upper limit needs its own test: 9223372036854775808 would otherwise turn negative in
  // get<int64_t>. A literal such as 5.0 is a float and is refused.
  if (!it->is_number_integer() ||
      (it->is_number_unsigned() &&
       it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
    return typeError(key, "int64", *it);
  }
  *out = it->get<int64_t>();
  return {};
}

// Reads an array of objects with read; a null list is empty, a null entry
// an empty record.
template <class T, class Read>
common::Error readList(const json& j, std::string_view what, std::vector<T>* out, Read read) {
  // On success the list replaces what *out held, so null empties it rather than keeping it as the
  // scalar helpers do.
  std::vector<T> list;
  if (!j.is_null()) {
    if (!j.is_array()) return notObject(what, j);
    list.reserve(j.size());
    for (const json& entry : j) {
      // A fresh record for each entry, so a key absent from one entry cannot inherit the value of
      // the entry before.
      T record;
      if (!entry.is_null()) {
        if (!entry.is_object()) return notObject(what, entry);
        if (common::Error err = read(entry, &record)) return err;
      }
      list.push_back(std::move(record));
    }
  }
  *out = std::move(list);
  return {};
}

common::Error readCsCash(const json& j, csCash* out) {
  if (common::Error err = readString(j, "id", &out->Id)) return err;
  if (common::Error err = readString(j, "name", &out->Name)) return err;
  if (common::Error err = readString(j, "parentId", &out->ParentId)) return err;
  return readString(j, "ip", &out->Ip);
}

common::Error readCsKeyValue(const json& j, csKeyValue* out) {
  if (common::Error err = readString(j, "key", &out->Key)) return err;
  return readString(j, "value", &out->Value);
}

// Compact text; invalid UTF-8 is replaced rather than failing.
std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

nlohmann::ordered_json errorJson(const errorResponse& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = v.Code;
  j["message"] = v.Text;
  return j;
}

}  // namespace

void WriteJson(const errorResponse& v, std::string* out) { *out += dump(errorJson(v)); }

// Built anew on each call because the text holds the name, so unlike the fixed errors it cannot be
// recognised by identity.
common::Error errStoreBadZone(const std::string& name) {
  return errorResponse::New(400, "error.store.badZone", "Неизвестный часовой пояс: " + name);
}

// Keeps only the text of the parse error; the status and code are set here.
common::Error errStoreBadHours(const common::Error& parse) {
  return errorResponse::New(400, "error.store.badHours", parse.Message());
}

common::Error ReadJson(const json& j, baseStatsRequest* out) {
  if (!j.is_object()) return notObject("period", j);
  if (common::Error err = readTime(j, "from", &out->From)) return err;
  if (common::Error err = readTime(j, "to", &out->To)) return err;
  // Both bounds are converted only after both have parsed. This also runs for an absent bound, on
  // the value *out already held.
  out->From = storedInstant(out->From);
  out->To = storedInstant(out->To);
  return readInt64(j, "store", &out->Store);
}

common::Error ReadJson(const json& j, trendRequest* out) {
  if (!j.is_object()) return notObject("trend request", j);
  if (common::Error err = readTime(j, "from", &out->From)) return err;
  if (common::Error err = readTime(j, "to", &out->To)) return err;
  if (common::Error err = readString(j, "bucket", &out->Bucket)) return err;
  if (common::Error err = readString(j, "tz", &out->Tz)) return err;
  out->From = storedInstant(out->From);
  out->To = storedInstant(out->To);
  return {};
}

common::Error ReadJson(const json& j, cashStateRequest* out) {
  if (!j.is_object()) return notObject("state request", j);
  // Both 2 and 1.5 are accepted; the range is left to the handler.
  if (auto it = j.find("silent_hours"); it != j.end() && !it->is_null()) {
    if (!it->is_number()) return notObject("silent_hours", *it);
    out->SilentHours = it->get<double>();
  }
  // Read by hand because the target is optional: an absent key or null leaves it unset, while an
  // empty string counts as given.
  if (auto it = j.find("only"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return typeError("only", "string", *it);
    out->Only = it->get<std::string>();
  }
  return {};
}

common::Error ReadJson(const json& j, cashAddCsRequest* out) {
  if (!j.is_object()) return notObject("import request", j);
  if (common::Error err = readString(j, "address", &out->Address)) return err;
  if (common::Error err = readString(j, "user", &out->User)) return err;
  return readString(j, "password", &out->Password);
}

common::Error ReadJson(const json& j, storeRequest* out) {
  if (!j.is_object()) return notObject("store", j);
  // db::ReadJson fills a temporary of which only the name is taken; zone and hours are read from j
  // itself, where absent and null can be told apart.
  db::Store store;
  if (common::Error err = db::ReadJson(j, &store)) return err;
  out->Name = std::move(store.Name);
  // Three outcomes: without the key Zone stays unset (keep the stored one), null sets an empty
  // NullString (clear it), a string sets that name. Treating null as absent would make clearing
  // impossible.
  if (auto zone = j.find("zone"); zone != j.end()) {
    if (zone->is_null()) {
      out->Zone = db::NullString{};
    } else if (zone->is_string()) {
      out->Zone = db::NullString::Of(zone->get<std::string>());
    } else {
      return typeError("zone", "string", *zone);
    }
  }
  // A null is stored as a given JSON null, which checkStoreTime turns into clearing. The content
  // is not parsed until then.
  if (auto hours = j.find("hours"); hours != j.end()) out->Hours = *hours;
  return {};
}

common::Error ReadJson(const json& j, storeMergeRequest* out) {
  if (!j.is_object()) return notObject("store merge", j);
  return readInt64(j, "into", &out->Into);
}

common::Error WriteJson(const emptyResponse&, std::string* out) {
  *out += "{}";
  return {};
}

common::Error ReadJson(const json& j, std::vector<csCash>* out) {
  return readList(j, "cash list", out, readCsCash);
}

common::Error ReadJson(const json& j, std::vector<csKeyValue>* out) {
  return readList(j, "shop list", out, readCsKeyValue);
}

common::Error ReadJson(const json& j, csError* out) {
  if (j.is_null()) return {};
  if (!j.is_object()) return notObject("cash server error", j);
  if (auto it = j.find("errorCode"); it != j.end() && !it->is_null()) {
    // Looser than readInt64: any JSON number passes and a fraction is cut off, so 5.0 reads as 5.
    if (!it->is_number()) return typeError("errorCode", "number", *it);
    out->ErrorCode = it->get<int64_t>();
  }
  if (common::Error err = readString(j, "errorClassName", &out->ErrorClassName)) return err;
  if (common::Error err = readString(j, "url", &out->Url)) return err;
  return readString(j, "message", &out->Message);
}

common::Error WriteJson(const cashAddCsResponse& v, std::string* out) {
  // db::WriteJson appends ready text, so this array and its commas are written by hand, while the
  // errors are built as a document and dumped. With nothing stored and nothing refused the answer
  // is {"cashs":[],"errors":[]}.
  std::string text = "{\"cashs\":[";
  for (size_t i = 0; i < v.Cashs.size(); ++i) {
    if (i > 0) text += ',';
    if (common::Error err = db::WriteJson(v.Cashs[i], &text)) return err;
  }
  text += "],\"errors\":";
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (const errorCashAddCs& e : v.Errors) {
    // The ordered type writes keys as inserted; plain json would sort them and put "ip" before
    // "name".
    nlohmann::ordered_json cash = nlohmann::ordered_json::object();
    cash["id"] = e.Cash.Id;
    cash["name"] = e.Cash.Name;
    cash["parentId"] = e.Cash.ParentId;
    cash["ip"] = e.Cash.Ip;
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["cash"] = std::move(cash);
    // Has the same form as an error answer's body, so the status of the single error does not
    // appear.
    entry["error"] = errorJson(e.Error);
    errors.push_back(std::move(entry));
  }
  text += dump(errors);
  text += '}';
  *out += text;
  return {};
}

}  // namespace api
