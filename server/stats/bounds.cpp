/*
 * Decides whether a record's values lie within fixed limits before anything else relies on them,
 * and describes the first one that does not. CheckRecord picks the record's type and feeds its
 * fields, in a set order, to one Checker. The checks share a single optional refusal: once it is
 * set, later checks leave it alone, so the order of the calls decides which problem is reported.
 * An empty result means that no check objected.
 */
#include "stats/bounds.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace stats {
namespace {

// The wire contract's values of each enumeration: 0 to the last one named.
constexpr int64_t kLastInterventionType = 6;  // CHECK_CANCEL
constexpr int64_t kLastCheckStatus = 3;       // CLOSED
constexpr int64_t kLastPaymentType = 4;       // GIFTCARD

const common::Time kEarliestDate{kEarliestDateSeconds, 0, 0};

// Checks field after field and keeps the first refusal.
class Checker {
 public:
  // The latest accepted time is fixed once here, so every date of the record is judged against the
  // same clock reading.
  explicit Checker(const common::Time& now)
      : now_(now), latest_(common::Add(now, kClockTolerance)) {}

  void Date(std::string_view field, const common::Time& t) {
    if (found_) return;
    // Both ends are inclusive: a time equal to the earliest date or to latest_ passes.
    if (t < kEarliestDate) {
      Refuse(field, reason::kTooEarly, fmt::format("{} раньше {}", Text(t), Text(kEarliestDate)));
    } else if (latest_ < t) {
      Refuse(field, reason::kAhead, fmt::format("{} позже часов сервера", Text(t)));
      // Must follow Refuse, which fills found_. The lead is measured from now_, not from latest_:
      // with a tolerance of 60 s, a time 90 s ahead gives 90 s, not 30 s.
      found_->ahead = common::Sub(t, now_);
    }
  }

  void Length(std::string_view field, common::Duration d) {
    if (found_) return;
    if (d < 0) {
      Refuse(field, reason::kNegative, fmt::format("{} меньше нуля", common::FormatDuration(d)));
    } else if (d > kLongestDuration) {
      Refuse(field, reason::kTooLong,
             fmt::format("{} больше {}", common::FormatDuration(d),
                         common::FormatDuration(kLongestDuration)));
    }
  }

  void Text(std::string_view field, const std::string& s) {
    // size() counts bytes, not characters, so a Cyrillic letter in UTF-8 uses up two.
    if (!found_ && s.size() > kLongestText) {
      Refuse(field, reason::kTooLong, fmt::format("{} байт, больше {}", s.size(), kLongestText));
    }
  }

  void Enum(std::string_view field, int64_t value, int64_t last) {
    // With last = 3, the values 0 to 3 pass, while -1 and 4 are refused.
    if (!found_ && (value < 0 || value > last)) {
      Refuse(field, reason::kUnknownValue, fmt::format("неизвестное значение {}", value));
    }
  }

  void Session(const db::Session& s) {
    Date("begin", s.Begin);
    Date("end", s.End);
    // The comparisons below need both dates to have passed; this also keeps a refusal of either
    // date from being overwritten. A session with equal begin and end is accepted.
    if (found_) return;
    if (s.End < s.Begin) {
      Refuse("end", reason::kEndBeforeBegin,
             fmt::format("{} раньше начала {}", Text(s.End), Text(s.Begin)));
    } else if (common::Sub(s.End, s.Begin) > kLongestSession) {
      Refuse("end", reason::kTooLong,
             fmt::format("сессия длиннее {}", common::FormatDuration(kLongestSession)));
    }
  }

  void Payments(const std::vector<db::DocumentPayment>& payments) {
    if (found_) return;
    if (payments.size() > kMostPayments) {
      Refuse("payments", reason::kTooMany,
             fmt::format("{} оплат, больше {}", payments.size(), kMostPayments));
      // An oversized list is refused by its count alone, without walking its entries.
      return;
    }
    for (const db::DocumentPayment& p : payments) Enum("payments.type", p.Type, kLastPaymentType);
  }

  // Call last and once: moving from the optional leaves it engaged, with a moved-from refusal
  // inside.
  std::optional<Refusal> Result() { return std::move(found_); }

 private:
  static std::string Text(const common::Time& t) { return common::FormatLog(t); }

  // Overwrites unconditionally, so each caller must first make sure that found_ is empty.
  void Refuse(std::string_view field, std::string_view why, std::string detail) {
    found_ = Refusal{field, why, std::move(detail)};
  }

  const common::Time now_;
  const common::Time latest_;
  std::optional<Refusal> found_;
};

}  // namespace

std::optional<Refusal> CheckRecord(const db::Record& record, const common::Time& now) {
  Checker c(now);
  std::visit(
      [&c](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, db::Ad>) {
          c.Date("date", r.Date);
          c.Length("duration", r.Duration);
          c.Length("target_duration", r.TargetDuration);
          c.Text("name", r.Name);
          c.Text("path", r.Path);
          c.Text("playlist_name", r.PlaylistName);
        } else if constexpr (std::is_same_v<T, db::Document>) {
          c.Date("date", r.Date);
          c.Length("duration", r.Duration);
          c.Length("duration_forming", r.DurationForming);
          c.Length("duration_payment", r.DurationPayment);
          c.Length("duration_processing", r.DurationProcessing);
          c.Length("duration_access_test", r.DurationAccessTest);
          c.Length("duration_attendant_mode", r.DurationAttendantMode);
          c.Payments(r.Payments);
        } else if constexpr (std::is_same_v<T, db::Intervention>) {
          c.Date("date", r.Date);
          c.Enum("type", r.Type, kLastInterventionType);
          c.Length("duration_access_test", r.DurationAccessTest);
          c.Length("duration_attendant_mode", r.DurationAttendantMode);
          c.Enum("check_status", r.CheckStatus, kLastCheckStatus);
          c.Text("message", r.Message);
        } else if constexpr (std::is_same_v<T, db::Position>) {
          c.Date("date", r.Date);
          c.Text("barcode", r.Barcode);
          c.Length("duration_weighting", r.DurationWeighting);
          c.Length("duration_adding", r.DurationAdding);
          c.Length("duration_placed", r.DurationPlaced);
        } else {
          // Takes every remaining alternative as a session; a new record type that does not
          // convert to db::Session fails to compile here until it gets its own branch.
          c.Session(r);
        }
      },
      record);
  return c.Result();
}

}  // namespace stats
