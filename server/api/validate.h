// Struct validation: a record lists its checked fields with their rules,
// and the validator checks every field against every rule.
//
// Rules are comma-separated names; the one rule known is "required" (the
// text must not be empty). A record without rules passes.
//
// Thread safety: a validator holds no state; any thread may use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/types.h"
#include "common/error.h"

namespace api {

// One checked field of a record: its JSON name, its rules, its value.
struct fieldRules {
  std::string_view Name;
  std::string_view Rules;
  const std::string* Value;
};

// The checked fields of a record; none for records without rules.
template <class T>
std::vector<fieldRules> validationFields(const T&) {
  return {};
}
std::vector<fieldRules> validationFields(const cashAddCsRequest& r);

// The longest catalogue texts taken, in characters (UTF-8 code points):
// every list of terminals carries them, so a name may not grow without
// bound. The texts in the errors below name these numbers.
inline constexpr size_t kMaxNameLength = 128;    // terminal and store names
inline constexpr size_t kMaxAddressLength = 64;  // a terminal's address

// errStoreNameTooLong when store is longer than kMaxNameLength.
common::Error checkStoreNameLength(std::string_view store);
// errCashNameTooLong, errStoreNameTooLong or errCashAddressTooLong for the
// first text of a terminal that is too long, in that order.
common::Error checkCashLengths(std::string_view name, std::string_view store,
                               std::string_view address);

// The change of a store's time that the request gives: its zone must be
// a zone of the system's zone files (else errStoreBadZone) and its hours
// the text form of hours::Parse (else errStoreBadHours); null clears.
common::Error checkStoreTime(const storeRequest& r, db::StoreTimeChange* out);

class validator {
 public:
  // The first field that breaks one of its rules, as an error; an unknown
  // rule is an error too.
  common::Error Struct(const std::vector<fieldRules>& fields) const;
};

}  // namespace api
