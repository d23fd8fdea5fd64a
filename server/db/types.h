// Records, enumerations and errors of the storage: what is stored in
// store.db and what the statistics operations return.
//
// Field names follow the API's vocabulary; the column names and JSON keys
// of each field are fixed by the field tables in records.cpp (column names
// in comments below where they differ from the lower-cased field name).
// The JSON forms are part of the REST API: see db/json/json.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/int128.h"
#include "common/time.h"
#include "hours/hours.h"

namespace db {

using common::Duration;
using common::Time;

// Nullable text (SQL NULL when !Valid; JSON null).
struct NullString {
  std::string String;
  bool Valid = false;

  static NullString Of(std::string s) { return {std::move(s), true}; }
  friend bool operator==(const NullString&, const NullString&) = default;
};

// Kind of an attendant intervention; the terminal's enumeration numbers.
using InterventionType = int64_t;
// "dialog", "weightcontrol", "verify", "help", "idle", "storno", "cancel"
// for 0 to 6; "unknown" otherwise.
std::string InterventionTypeString(InterventionType t);
// Exact, case-sensitive; anything else yields -1 and ErrBadInterventionType.
common::Error InterventionTypeParse(std::string_view text, InterventionType* out);

// State of the receipt at an intervention: "none", "forming", "payment",
// "closed" for 0 to 3; "unknown" otherwise.
using CheckStatus = int64_t;
std::string CheckStatusString(CheckStatus s);

// Kind of a payment; the terminal's enumeration number, no text form.
using PaymentType = int64_t;

// ---- Catalogue -------------------------------------------------------------

// A checkout terminal ("cash"), table cash.
struct Cash {
  int64_t Id = 0;        // cashid
  std::string Name;
  int64_t StoreId = 0;   // storeid
  std::string Address;   // IPv4 text
  NullString CsCashId;   // cs_cashid; never in JSON
};

// A terminal with its store, view cash_store.
struct CashWithStore : Cash {
  std::string Store;     // store name
  NullString CsStoreId;  // cs_storeid; never in JSON
};

// The collected record kinds in the order of Record (db/storage.h) and of
// the request cycle, named as the API names them.
inline constexpr size_t kRecordKinds = 5;
inline constexpr std::array<std::string_view, kRecordKinds> kRecordKindNames = {
    "ad", "document", "intervention", "position", "session"};

// A terminal with the time of its newest stored record of each kind (for
// sessions the newest begin): what the collection asks the terminal to
// continue after. nullopt when nothing of the kind is stored.
struct CashNewest {
  CashWithStore Cash;
  std::array<std::optional<Time>, kRecordKinds> Newest;
};

// A store, table store, with the time it keeps (table store_time).
struct Store {
  int64_t Id = 0;  // storeid
  std::string Name;
  NullString CsStoreid;  // cs_storeid; never in JSON
  NullString Zone;       // its IANA time zone; null: the chain's
  std::optional<hours::OpeningHours> Hours;  // none: open round the clock
};

// A store as the store list gives it: with the number of its terminals.
struct StoreWithCashs : Store {
  int64_t Cashs = 0;  // never read from a column: counted over the terminals
};

// A change of a store's time (Storage::StoreSetTime): a member given
// replaces the stored value (a null zone or no hours clears it); a member
// not given keeps it.
struct StoreTimeChange {
  std::optional<NullString> Zone;
  std::optional<std::optional<hours::OpeningHours>> Hours;
};

// ---- Collected records -----------------------------------------------------

struct Ad {
  int64_t Id = 0;
  int64_t Cashid = 0;
  Time Date;
  common::Duration Duration = 0;
  std::string Name;
  std::string Path;
  int64_t Index = 0;  // column number
  common::Duration TargetDuration = 0;
  int32_t ScreenIndex = 0;
  std::string PlaylistName;  // JSON key left out when empty
};

struct DocumentPayment {
  int64_t Id = 0;     // not in JSON
  int64_t Docid = 0;  // not in JSON
  int64_t Code = 0;
  PaymentType Type = 0;
  uint64_t Sum = 0;
};

struct Document {
  int64_t Id = 0;
  int64_t Cashid = 0;
  Time Date;
  common::Duration Duration = 0;
  common::Duration DurationForming = 0;
  common::Duration DurationPayment = 0;
  common::Duration DurationProcessing = 0;
  common::Duration DurationAccessTest = 0;
  common::Duration DurationAttendantMode = 0;
  uint64_t Sum = 0;
  std::vector<DocumentPayment> Payments;  // rows of document_payment
  uint64_t Positions = 0;
  bool Help = false;
  bool Cashier = false;
  uint64_t Bags = 0;
  bool ClientCard = false;
  bool Closed = false;
};

struct Intervention {
  int64_t Id = 0;
  int64_t Cashid = 0;
  Time Date;
  InterventionType Type = 0;
  common::Duration DurationAccessTest = 0;
  common::Duration DurationAttendantMode = 0;
  db::CheckStatus CheckStatus = 0;
  std::string Message;
};

struct Position {
  int64_t Id = 0;
  int64_t Cashid = 0;
  Time Date;
  bool InCashier = false;
  bool InEdit = false;
  std::string Barcode;
  bool Fractional = false;
  bool FromScales = false;
  bool VisualVerify = false;
  bool BypassWeightControl = false;
  uint32_t MinAge = 0;
  bool FuzzyWeight = false;
  bool LowWeight = false;
  bool WrongWeight = false;
  bool NotFound = false;
  common::Duration DurationWeighting = 0;
  common::Duration DurationAdding = 0;
  common::Duration DurationPlaced = 0;
};

struct Session {
  int64_t Id = 0;
  int64_t Cashid = 0;
  Time Begin;
  Time End;
};

// ---- Statistics results ----------------------------------------------------

// The blocks below are described, value by value (JSON key, aggregate, raw
// column), by their block tables in db/stats/blocks.cpp.

struct DurationStat {
  common::Int128 Sum = 0;    // exact; may leave the 64-bit range
  common::Duration Avg = 0;  // mean of the non-zero values
  common::Duration Min = 0;  // smallest non-zero value
  common::Duration Max = 0;
};

struct DurationWithCountStat : DurationStat {
  uint64_t Count = 0;
};

struct BaseAdStats {
  DurationWithCountStat Ad;
};

struct BaseDocumentStats {
  DurationStat Document;
  DurationStat DocumentForming;
  DurationStat DocumentPayment;
  DurationStat DocumentProcessing;
  DurationStat DocumentAccessTest;
  DurationStat DocumentAttendantMode;
};

struct BaseInterventionStats {
  int64_t Interventions = 0;
  DurationStat AccessTest;
  DurationStat AttendantMode;
};

// Three duration sets, then the shares of positions with each flag set.
struct BasePositionStats {
  DurationStat PositionWeighting;
  DurationStat PositionAdding;
  DurationStat PositionPlaced;
  double PositionFractional = 0;
  double PositionFromScales = 0;
  double PositionVisualVerify = 0;
  double PositionBypassWeightControl = 0;
  double PositionFuzzyWeight = 0;
  double PositionLowWeight = 0;
  double PositionWrongWeight = 0;
  double PositionNotFound = 0;
};

struct BaseSessionStats {
  DurationStat Session;
};

// Per-terminal rows: the block's keys, then id, name, storeid, address, store.
struct BaseAdStatsWithCash : BaseAdStats { CashWithStore Cash; };
struct BaseDocumentStatsWithCash : BaseDocumentStats { CashWithStore Cash; };
struct BaseInterventionStatsWithCash : BaseInterventionStats { CashWithStore Cash; };
struct BasePositionStatsWithCash : BasePositionStats { CashWithStore Cash; };
struct BaseSessionStatsWithCash : BaseSessionStats { CashWithStore Cash; };

struct BaseSessionEntry {
  Time Begin;         // begin
  Time End;           // end
  common::Duration Duration = 0;  // duration
};

// Maps are keyed in ascending byte order (std::map<std::string>), as the
// JSON wants them.
template <class T>
using TextMap = std::map<std::string, std::shared_ptr<T>>;
template <class T>
using List = std::vector<std::shared_ptr<T>>;

// The window a statistics answer was read over when it started before the
// records kept (db/storage.h, SetRetentionDays): rounded out to whole
// buckets (UTC days) there, answered from the summaries.
struct WindowBounds {
  Time From;
  Time To;
  bool WholeBuckets = true;
};

struct Stats : BaseAdStats, BaseDocumentStats, BaseInterventionStats, BasePositionStats,
               BaseSessionStats {
  TextMap<BaseInterventionStats> Messages;  // messages
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct AdStats : BaseAdStats {
  TextMap<BaseAdStats> Names;      // names
  TextMap<BaseAdStats> Playlists;  // playlists
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct AdStatsName : BaseAdStats {
  List<BaseAdStatsWithCash> Cashs;  // cashs
  TextMap<BaseAdStats> Playlists;   // playlists
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct AdStatsPlaylist : BaseAdStats {
  List<BaseAdStatsWithCash> Cashs;  // cashs
  TextMap<BaseAdStats> Names;       // names
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct DocumentStats : BaseDocumentStats {
  List<BaseDocumentStatsWithCash> Cashs;
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct PositionStats : BasePositionStats {
  List<BasePositionStatsWithCash> Cashs;
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct SessionStats : BaseSessionStats {
  List<BaseSessionStatsWithCash> Cashs;
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct CashSessionList : BaseSessionStats {
  List<BaseSessionEntry> Sessions;  // sessions
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct InterventionStats : BaseInterventionStats {
  // Keyed by type number; JSON keys are the type names (see db/json/json.h).
  std::map<InterventionType, std::shared_ptr<BaseInterventionStats>> Types;
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct InterventionTypeStats : BaseInterventionStats {
  List<BaseInterventionStatsWithCash> Cashs;
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct MessageStats : BaseInterventionStats {
  TextMap<BaseInterventionStats> Messages;
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

struct MessageStatsText : BaseInterventionStats {
  List<BaseInterventionStatsWithCash> Cashs;
  std::optional<WindowBounds> Bounds;  // bounds: only when retention changed them
};

// ---- Errors (compared by identity) -----------------------------------------

inline const common::Error ErrAdNotFound = common::Error::New("Реклама не найдена");
inline const common::Error ErrAdPlaylistNotFound = common::Error::New("Плейлист не найден");
inline const common::Error ErrCashNotFound = common::Error::New("Касса не найдена");
inline const common::Error ErrCashAlreadyExists =
    common::Error::New("Касса с таким именем/адресом уже существует");
inline const common::Error ErrCashModificationAmbiguous =
    common::Error::New("Данные для модификации принадлежат к разным кассам");
inline const common::Error ErrCashBadName = common::Error::New("Неверный формат имени кассы");
inline const common::Error ErrCashBadAddress =
    common::Error::New("Неверный формат сетевого адреса кассы");
inline const common::Error ErrStoreNotFound = common::Error::New("Магазин не найден");
inline const common::Error ErrStoreNotEmpty = common::Error::New("Магазин не пустой");
inline const common::Error ErrStoreAlreadyExists =
    common::Error::New("Магазин с таким именем уже существует");
inline const common::Error ErrStoreModificationAmbiguous =
    common::Error::New("Магазин с таким именем уже существует");
inline const common::Error ErrStoreBadName = common::Error::New("Неверный формат имени магазина");
inline const common::Error ErrStoreMergeSelf =
    common::Error::New("Магазин нельзя объединить с самим собой");
inline const common::Error ErrStoreMergeCashNameTaken =
    common::Error::New("В обоих магазинах есть кассы с одинаковым именем");
inline const common::Error ErrBadInterventionType =
    common::Error::New("Неизвестный тип вмешательства");
inline const common::Error ErrMessageNotFound = common::Error::New("Сообщение не найдено");

// The store name rule (used by the cash-server import too): the terminal
// name rule, and not digits alone, which the import gives a store whose
// shop has no usable name (its shop id).
bool CheckStoreName(std::string_view name);

}  // namespace db
