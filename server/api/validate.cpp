/*
 * Checks what the JSON readers leave open: text lengths, a store's zone and hours, and required
 * fields. The first failure is returned. Length and store time failures are errorResponse values
 * with their own HTTP status, while the validator returns plain errors.
 */
#include "api/validate.h"

#include "common/zone.h"
#include "hours/hours.h"

namespace api {
namespace {

// Code points of UTF-8 text: the bytes that do not continue a sequence.
size_t characters(std::string_view text) {
  size_t n = 0;
  // Continuation bytes have 10 as their top bits and are skipped: "Кот" is 6 bytes but counts as
  // 3.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

common::Error checkStoreNameLength(std::string_view store) {
  return characters(store) > kMaxNameLength ? errStoreNameTooLong : common::Error();
}

common::Error checkCashLengths(std::string_view name, std::string_view store,
                               std::string_view address) {
  if (characters(name) > kMaxNameLength) return errCashNameTooLong;
  if (common::Error err = checkStoreNameLength(store)) return err;
  if (characters(address) > kMaxAddressLength) return errCashAddressTooLong;
  return {};
}

common::Error checkStoreTime(const storeRequest& r, db::StoreTimeChange* out) {
  // Collected in a local, so *out is untouched when the zone or hours are refused.
  db::StoreTimeChange change;
  if (r.Zone) {
    // Only a valid name is looked up; a null zone goes through as the request to clear.
    if (r.Zone->Valid && !common::Zone::Load(r.Zone->String)) {
      return errStoreBadZone(r.Zone->String);
    }
    change.Zone = *r.Zone;
  }
  if (r.Hours) {
    // Two levels of optional: the outer one set means hours were given, the inner one left empty
    // means clear them.
    std::optional<hours::OpeningHours>& h = change.Hours.emplace();
    if (!r.Hours->is_null()) {
      if (common::Error err = hours::Parse(*r.Hours, &h.emplace())) return errStoreBadHours(err);
    }
  }
  *out = std::move(change);
  return {};
}

// The entries point into r, so r must outlive the returned list.
std::vector<fieldRules> validationFields(const cashAddCsRequest& r) {
  return {{"address", "required", &r.Address},
          {"user", "required", &r.User},
          {"password", "required", &r.Password}};
}

common::Error validator::Struct(const std::vector<fieldRules>& fields) const {
  for (const fieldRules& f : fields) {
    std::string_view rules = f.Rules;
    while (!rules.empty()) {
      const size_t comma = rules.find(',');
      const std::string_view rule = rules.substr(0, comma);
      // For "required,x" the comma is at 8: the rule is "required" and "x" remains. Without a
      // comma nothing remains and the loop ends.
      rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
      // Tested before the value, so a misspelt rule fails even on a filled field.
      if (rule != "required") {
        return common::Error::New("validation: unknown rule '" + std::string(rule) + "'");
      }
      if (f.Value->empty()) {
        return common::Error::New("validation: field '" + std::string(f.Name) +
                                  "' failed on the 'required' rule");
      }
    }
  }
  return {};
}

}  // namespace api
