// The field tables of the stored records.
#include "db/records.h"

#include <array>

namespace db {

// Each entry ties a column name to a second name and to the member holding the value. The two
// names may differ, as cashid and id do for the key, so neither can be derived from the other. The
// array is static because the returned span only points into it.
template <>
std::span<const Field<Cash>> FieldsOf<Cash>() {
  static const Field<Cash> kFields[] = {
      {"cashid", "id", &Cash::Id},
      {"name", "name", &Cash::Name},
      {"storeid", "storeid", &Cash::StoreId},
      {"address", "address", &Cash::Address},
      {"cs_cashid", "", &Cash::CsCashId},
  };
  return kFields;
}

// Starts from Cash's own table, so a field added there is picked up here without a second edit;
// only the store's additions are listed.
template <>
std::span<const Field<CashWithStore>> FieldsOf<CashWithStore>() {
  // Built once, on the first call, and C++ makes that initialisation safe for concurrent callers.
  // The vector is const afterwards, so its buffer never moves and spans already handed out stay
  // valid.
  static const std::vector<Field<CashWithStore>> kFields = [] {
    std::vector<Field<CashWithStore>> f = Embed<CashWithStore, Cash>(FieldsOf<Cash>());
    f.push_back({"store", "store", &CashWithStore::Store});
    f.push_back({"cs_storeid", "", &CashWithStore::CsStoreId});
    return f;
  }();
  return kFields;
}

// The key is the column storeid here as well as in Cash, where it refers to the terminal's store;
// in this table its second name is id. StoreWithCashs builds on this list, so a change here
// reaches it too.
template <>
std::span<const Field<Store>> FieldsOf<Store>() {
  static const Field<Store> kFields[] = {
      {"storeid", "id", &Store::Id},
      {"name", "name", &Store::Name},
      {"cs_storeid", "", &Store::CsStoreid},
      {"zone", "zone", &Store::Zone, kWriteOnly},
      {"hours", "hours", &Store::Hours, kWriteOnly},
  };
  return kFields;
}

// The list of terminals is a member of the combined record and not a column of the store, so it is
// added here and kept out of Store's table.
template <>
std::span<const Field<StoreWithCashs>> FieldsOf<StoreWithCashs>() {
  static const std::vector<Field<StoreWithCashs>> kFields = [] {
    std::vector<Field<StoreWithCashs>> f = Embed<StoreWithCashs, Store>(FieldsOf<Store>());
    f.push_back({"", "cashs", &StoreWithCashs::Cashs, kWriteOnly});
    return f;
  }();
  return kFields;
}

// Ad::Index lives in the column number but goes by index elsewhere; renaming one side must leave
// the other as it is. The two durations carry kDuration, and a new duration field needs the same
// flag to be treated alike.
template <>
std::span<const Field<Ad>> FieldsOf<Ad>() {
  static const Field<Ad> kFields[] = {
      {"id", "id", &Ad::Id},
      {"cashid", "cashid", &Ad::Cashid},
      {"date", "date", &Ad::Date},
      {"duration", "duration", &Ad::Duration, kDuration},
      {"name", "name", &Ad::Name},
      {"path", "path", &Ad::Path},
      {"number", "index", &Ad::Index},
      {"target_duration", "target_duration", &Ad::TargetDuration, kDuration},
      {"screen_index", "screen_index", &Ad::ScreenIndex},
      {"playlist_name", "playlist_name", &Ad::PlaylistName, kOmitEmpty},
  };
  return kFields;
}

// Payments is the one entry without a column: ParamOf and ReadColumn for a payment list return an
// error, so code that builds statements from this table has to pass over it. The durations all
// carry kDuration, while sum, positions and bags are plain values.
template <>
std::span<const Field<Document>> FieldsOf<Document>() {
  static const Field<Document> kFields[] = {
      {"id", "id", &Document::Id},
      {"cashid", "cashid", &Document::Cashid},
      {"date", "date", &Document::Date},
      {"duration", "duration", &Document::Duration, kDuration},
      {"duration_forming", "duration_forming", &Document::DurationForming, kDuration},
      {"duration_payment", "duration_payment", &Document::DurationPayment, kDuration},
      {"duration_processing", "duration_processing", &Document::DurationProcessing, kDuration},
      {"duration_access_test", "duration_access_test", &Document::DurationAccessTest, kDuration},
      {"duration_attendant_mode", "duration_attendant_mode", &Document::DurationAttendantMode,
       kDuration},
      {"sum", "sum", &Document::Sum},
      {"", "payments", &Document::Payments},
      {"positions", "positions", &Document::Positions},
      {"help", "help", &Document::Help},
      {"cashier", "cashier", &Document::Cashier},
      {"bags", "bags", &Document::Bags},
      {"client_card", "client_card", &Document::ClientCard},
      {"closed", "closed", &Document::Closed},
  };
  return kFields;
}

// Describes a single payment with columns of its own, which is how the payments of a document are
// stored although the document's list has no column.
template <>
std::span<const Field<DocumentPayment>> FieldsOf<DocumentPayment>() {
  static const Field<DocumentPayment> kFields[] = {
      {"id", "", &DocumentPayment::Id},         {"docid", "", &DocumentPayment::Docid},
      {"code", "code", &DocumentPayment::Code}, {"type", "type", &DocumentPayment::Type},
      {"sum", "sum", &DocumentPayment::Sum},
  };
  return kFields;
}

template <>
std::span<const Field<Intervention>> FieldsOf<Intervention>() {
  static const Field<Intervention> kFields[] = {
      {"id", "id", &Intervention::Id},
      {"cashid", "cashid", &Intervention::Cashid},
      {"date", "date", &Intervention::Date},
      {"type", "type", &Intervention::Type},
      {"duration_access_test", "duration_access_test", &Intervention::DurationAccessTest,
       kDuration},
      {"duration_attendant_mode", "duration_attendant_mode", &Intervention::DurationAttendantMode,
       kDuration},
      {"check_status", "check_status", &Intervention::CheckStatus},
      {"message", "message", &Intervention::Message},
  };
  return kFields;
}

// The second names add underscores irregularly: incashier becomes in_cashier and
// bypassweightcontrol becomes bypass_weightcontrol, yet visualverify stays the same. Both
// spellings therefore have to be written out for each new field.
template <>
std::span<const Field<Position>> FieldsOf<Position>() {
  static const Field<Position> kFields[] = {
      {"id", "id", &Position::Id},
      {"cashid", "cashid", &Position::Cashid},
      {"date", "date", &Position::Date},
      {"incashier", "in_cashier", &Position::InCashier},
      {"inedit", "in_edit", &Position::InEdit},
      {"barcode", "barcode", &Position::Barcode},
      {"fractional", "fractional", &Position::Fractional},
      {"fromscales", "from_scales", &Position::FromScales},
      {"visualverify", "visualverify", &Position::VisualVerify},
      {"bypassweightcontrol", "bypass_weightcontrol", &Position::BypassWeightControl},
      {"min_age", "min_age", &Position::MinAge},
      {"fuzzyweight", "fuzzy_weight", &Position::FuzzyWeight},
      {"lowweight", "low_weight", &Position::LowWeight},
      {"wrongweight", "wrong_weight", &Position::WrongWeight},
      {"notfound", "not_found", &Position::NotFound},
      {"duration_weighting", "duration_weighting", &Position::DurationWeighting, kDuration},
      {"duration_adding", "duration_adding", &Position::DurationAdding, kDuration},
      {"duration_placed", "duration_placed", &Position::DurationPlaced, kDuration},
  };
  return kFields;
}

// The session's length is stored in the database too but has no entry here, so code that walks
// this table does not see it. The word end is reserved in PostgreSQL, so a bare use of it as a
// column name needs quotes.
template <>
std::span<const Field<Session>> FieldsOf<Session>() {
  static const Field<Session> kFields[] = {
      {"id", "id", &Session::Id},
      {"cashid", "cashid", &Session::Cashid},
      {"begin", "begin", &Session::Begin},
      {"end", "end", &Session::End},
  };
  return kFields;
}

namespace {

// The position is the numeric code: dialog is 0, verify is 2 and cancel is 6. Reordering or
// inserting in the middle would change what existing codes mean, so a new name goes at the end and
// the array size grows with it.
constexpr std::array<std::string_view, 7> kInterventionTypes = {
    "dialog", "weightcontrol", "verify", "help", "idle", "storno", "cancel"};
// Indexed by code in the same way, from none at 0 to closed at 3.
constexpr std::array<std::string_view, 4> kCheckStatuses = {"none", "forming", "payment", "closed"};

}  // namespace

// The sign is tested before the cast to size_t, which would turn -1 into a huge index. Codes 0 to
// 6 give a name; 7 and above, like negative ones, give "unknown", a word InterventionTypeParse
// does not accept back.
std::string InterventionTypeString(InterventionType t) {
  if (t < 0 || t >= static_cast<InterventionType>(kInterventionTypes.size())) return "unknown";
  return std::string(kInterventionTypes[static_cast<size_t>(t)]);
}

// The match is exact and case-sensitive: "help" gives 3, "Help" fails. On failure *out becomes -1,
// a code outside the table that InterventionTypeString shows as "unknown", so no earlier value is
// left behind.
common::Error InterventionTypeParse(std::string_view text, InterventionType* out) {
  for (size_t i = 0; i < kInterventionTypes.size(); ++i) {
    if (kInterventionTypes[i] == text) {
      *out = static_cast<InterventionType>(i);
      return {};
    }
  }
  *out = -1;
  return ErrBadInterventionType;
}

// Same bounds rule over four names: 2 gives "payment", while 4 and -1 give "unknown" instead of
// reading past the table.
std::string CheckStatusString(CheckStatus s) {
  if (s < 0 || s >= static_cast<CheckStatus>(kCheckStatuses.size())) return "unknown";
  return std::string(kCheckStatuses[static_cast<size_t>(s)]);
}

}  // namespace db
