/*
 * Supplies the statistics tests with both sides of a comparison: records to store and the answers
 * to expect. Random records from a seed, or records placed by hand for removal cases, fill a
 * Dataset; StoreDataset writes it to a storage, and the Oracle computes each statistic from the
 * same Dataset with plain loops. Flatten turns a wanted and a received result into maps of key to
 * value, and ExpectSame reports their differences together. Terminal ids tie the steps together:
 * the n-th catalogue entry must be stored under id n, because the records and the Oracle rely on
 * it.
 */
#include "db/stats/stats_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "dbgen/rng.h"

namespace db::stats_test {

using common::kHour;
using common::kMillisecond;
using common::kSecond;

// ---- StderrCapture -------------------------------------------------------------

StderrCapture::StderrCapture() {
  // mkstemp writes the real name over the X's in place, so the template is a mutable string and
  // holds the file's name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "scostat-stderr-XXXXXX").string();
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return;
  }
  file_ = tmpl;
  // Text still buffered belongs to the time before the capture and must reach the real stderr.
  std::fflush(stderr);
  // The duplicate is what Finish restores. Redirecting descriptor 2 itself also catches output
  // that does not go through stdio; once it refers to the file, fd is no longer needed.
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

// Restores stderr when a test leaves early. After an explicit Finish this call does nothing.
StderrCapture::~StderrCapture() { Finish(); }

std::string StderrCapture::Finish() {
  // A negative descriptor means that no capture is active, so a second call returns an empty
  // string and not the text again.
  if (saved_ < 0) return {};
  // The flush has to come before the switch back, or buffered text would go to the real stderr and
  // be missing from the result.
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  saved_ = -1;
  std::ifstream in(file_);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(file_.c_str());
  return text.str();
}

// ---- StatsFixture ------------------------------------------------------------------

void StatsFixture::SetUp() {
  // A fatal failure in SetUp keeps the test body from running, so tests may use the storage
  // without checking it.
  ASSERT_NE(db_.storage(), nullptr);
  CashWithStore cash;
  // The first and third terminals share a store and the second has its own, so figures per store
  // differ from figures per terminal.
  ASSERT_FALSE(s().CashWithStoreAdd("Касса 1", "Магазин 1", "10.0.0.1", &cash));
  ASSERT_FALSE(s().CashWithStoreAdd("Касса 2", "Магазин 2", "10.0.0.2", &cash));
  ASSERT_FALSE(s().CashWithStoreAdd("Касса 3", "Магазин 1", "10.0.0.3", &cash));
}

// A failed add ends only this helper; the calling test goes on unless it checks HasFatalFailure.
void StatsFixture::AddAd(int64_t cashid, const Time& date, Duration d, const std::string& name,
                         const std::string& playlist) {
  Ad a;
  a.Cashid = cashid;
  a.Date = date;
  a.Duration = d;
  a.Name = name;
  a.Path = "/ads/1.mp4";
  a.PlaylistName = playlist;
  ASSERT_FALSE(s().AdAdd(&a));
}

void StatsFixture::AddDocument(int64_t cashid, const Time& date, Duration d) {
  Document doc;
  doc.Cashid = cashid;
  doc.Date = date;
  // All six durations are equal, so a test can state every figure of the document block from one
  // number.
  doc.Duration = doc.DurationForming = doc.DurationPayment = doc.DurationProcessing =
      doc.DurationAccessTest = doc.DurationAttendantMode = d;
  ASSERT_FALSE(s().DocumentAdd(&doc));
}

int64_t StatsFixture::AddIntervention(int64_t cashid, const Time& date, Duration d,
                                      const std::string& message, InterventionType type) {
  Intervention in;
  in.Cashid = cashid;
  in.Date = date;
  in.Type = type;
  in.DurationAccessTest = in.DurationAttendantMode = d;
  in.Message = message;
  // EXPECT is used because the ASSERT macros need a function that returns void, and this one
  // returns the new id.
  EXPECT_FALSE(s().InterventionAdd(&in));
  return in.Id;
}

void StatsFixture::AddPosition(int64_t cashid, const Time& date, Duration d, bool fractional) {
  Position p;
  p.Cashid = cashid;
  p.Date = date;
  p.DurationWeighting = p.DurationAdding = p.DurationPlaced = d;
  p.Fractional = fractional;
  ASSERT_FALSE(s().PositionAdd(&p));
}

void StatsFixture::AddSession(int64_t cashid, const Time& begin, const Time& end) {
  Session x;
  x.Cashid = cashid;
  x.Begin = begin;
  x.End = end;
  ASSERT_FALSE(s().SessionAdd(&x));
}

// ---- Storing a data set ----------------------------------------------------------

void StoreDataset(const Dataset& d, testing::TempStorage* db) {
  StoreDataset(d, db->storage(), &db->raw());
}

// The storage must not hold terminals yet, since the catalogue has to receive the ids 1, 2, 3 and
// so on.
void StoreDataset(const Dataset& d, Storage* storage, testing::RawSql* raw) {
  ASSERT_NE(storage, nullptr);
  Storage& s = *storage;
  for (size_t i = 0; i < d.catalogue.size(); ++i) {
    const CatalogueEntry& e = d.catalogue[i];
    CashWithStore cash;
    ASSERT_FALSE(s.CashWithStoreAdd(e.name, e.store, e.address, &cash)) << e.name;
    // Records name their terminal by catalogue position plus one. Any other id would attach them
    // to the wrong terminal, so storing stops here.
    ASSERT_EQ(cash.Id, static_cast<int64_t>(i) + 1) << e.name;
  }
  // Each record is copied because the add calls take a pointer to a record they may change, such
  // as its id, while the data set stays as the Oracle will read it.
  for (Ad a : d.ads) ASSERT_FALSE(s.AdAdd(&a)) << FormatDb(a.Date);
  for (Document doc : d.documents) ASSERT_FALSE(s.DocumentAdd(&doc)) << FormatDb(doc.Date);
  std::string null_ids;
  for (const InterventionRow& row : d.interventions) {
    Intervention in = row.record;
    ASSERT_FALSE(s.InterventionAdd(&in)) << FormatDb(in.Date);
    // A string field cannot express NULL, so such rows are first stored with their plain message
    // and their ids gathered as a list like 3,7,12 for a single update.
    if (row.null_message) null_ids += (null_ids.empty() ? "" : ",") + std::to_string(in.Id);
  }
  // The raw connection is used only here, so it is not touched when no row has a NULL message.
  if (!null_ids.empty()) {
    raw->Exec("UPDATE intervention SET message=NULL WHERE id IN (" + null_ids + ")");
  }
  for (Position p : d.positions) ASSERT_FALSE(s.PositionAdd(&p)) << FormatDb(p.Date);
  for (Session x : d.sessions) ASSERT_FALSE(s.SessionAdd(&x)) << FormatDb(x.Begin);
}

// ---- Random data -------------------------------------------------------------------

namespace {

// Divides rounding down, where the language rounds toward zero: -7 / 2 gives -4 here and not -3.
// Instants before 1970 are negative and would otherwise be moved to a later unit. The divisor must
// not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // An exact quotient is left alone: -6 / 2 stays -3.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Time At(int64_t unix_ns) { return Time::FromUnixNanos(unix_ns); }

// Builds one data set from one seed. All draws come from a single generator in program order, so
// adding, removing or moving a draw changes everything drawn after it for the same seed. The
// anchors must be filled before Date or Anchor is called, and Make appends to them, so an instance
// serves one call.
class RandomMaker {
 public:
  explicit RandomMaker(uint64_t seed) : rng_(seed) {}

  RandomData Make() {
    RandomData r;
    base_ = Utc("2024-05-01T00:00:00Z").UnixNanos();
    // Anchors are whole seconds within three days. Windows start and end on them and many records
    // are placed on or next to them, which puts the edge cases where they matter.
    for (int i = 0; i < 10; ++i) {
      anchors_.push_back(FloorDiv(base_ + rng_.Between(0, 3 * 24 * kHour), kSecond) * kSecond);
    }
    std::sort(anchors_.begin(), anchors_.end());
    // Removing duplicates relies on the sort above and can leave fewer than ten anchors. The
    // one-instant window below reads the second one, so at least two distinct ones are needed.
    anchors_.erase(std::unique(anchors_.begin(), anchors_.end()), anchors_.end());
    for (int64_t a : anchors_) r.anchors.push_back(At(a));

    // Two stores each have a terminal of the same name, so grouping by name in place of id would
    // merge them. The fifth terminal is never drawn for a record.
    r.data.catalogue = {{"Касса 1", "Магазин 1", "10.0.0.1"},
                        {"Касса 2", "Магазин 1", "10.0.0.2"},
                        {"Касса 1", "Магазин 2", "10.0.0.3"},
                        {"Касса 3", "Магазин 2", "10.0.0.4"},
                        {"Касса без записей", "Магазин 3", "10.0.0.5"}};
    // Two names differ only in case and one contains a percent sign, so a comparison that ignores
    // case or treats the name as a pattern gives wrong groups.
    r.ad_names = {"Молоко", "молоко", "Хлеб", "A", "Акция 50%"};
    r.playlists = {"", "Утро", "утро", "Вечер"};
    // Besides the case pair, two texts differ only in a trailing space and must stay separate
    // groups.
    r.messages = {"Проверьте вес", "проверьте вес", "Помощь", "Помощь "};
    r.types = {-1, 0, 1, 2, 3, 4, 5, 6, 9};

    std::set<std::pair<int64_t, int64_t>> taken;  // (cashid, date) of unique kinds
    for (int i = 0; i < 70; ++i) {
      Ad a;
      a.Cashid = Terminal();
      a.Date = Date();
      // A repeated pair is skipped and not drawn again, so there may be fewer than 70 ads.
      if (!taken.insert({a.Cashid, a.Date.UnixNanos()}).second) continue;
      a.Duration = Length();
      a.Name = r.ad_names[rng_.Below(r.ad_names.size())];
      a.Path = "/media/ads/" + std::to_string(i) + ".mp4";
      a.Index = rng_.Between(0, 20);
      a.TargetDuration = Length();
      a.ScreenIndex = static_cast<int32_t>(rng_.Between(0, 1));
      a.PlaylistName = r.playlists[rng_.Below(r.playlists.size())];
      r.data.ads.push_back(a);
    }
    // Uniqueness holds within a kind of record only: an ad and a document of one terminal may
    // share an instant.
    taken.clear();
    for (int i = 0; i < 50; ++i) {
      Document d;
      d.Cashid = Terminal();
      d.Date = Date();
      if (!taken.insert({d.Cashid, d.Date.UnixNanos()}).second) continue;
      for (Duration* f : {&d.Duration, &d.DurationForming, &d.DurationPayment,
                          &d.DurationProcessing, &d.DurationAccessTest, &d.DurationAttendantMode}) {
        *f = Length();
      }
      d.Sum = static_cast<uint64_t>(rng_.Between(0, 1000000));
      // A draw of 2 adds payments numbered 2 and then 1; a draw of 0 adds none.
      for (int64_t p = rng_.Between(0, 2); p > 0; --p) {
        d.Payments.push_back({0, 0, p, rng_.Between(0, 4), d.Sum / 2});
      }
      d.Positions = static_cast<uint64_t>(rng_.Between(0, 30));
      d.Help = rng_.Chance(300);
      d.Cashier = rng_.Chance(100);
      d.Bags = static_cast<uint64_t>(rng_.Between(0, 3));
      d.ClientCard = rng_.Chance(500);
      d.Closed = rng_.Chance(900);
      r.data.documents.push_back(d);
    }
    // Interventions and positions are not checked for repeats, so several of one terminal may fall
    // on the same instant.
    for (int i = 0; i < 70; ++i) {
      InterventionRow row;
      Intervention& in = row.record;
      in.Cashid = Terminal();
      in.Date = Date();
      // Mostly 0 to 6, and now and then 9 or -1, values outside that range.
      in.Type = rng_.Chance(50) ? (rng_.Chance(500) ? 9 : -1) : rng_.Between(0, 6);
      in.DurationAccessTest = Length();
      in.DurationAttendantMode = Length();
      in.CheckStatus = rng_.Between(0, 3);
      // A NULL, an empty and a real message are all interventions, but only the last kind enters
      // the message statistics.
      switch (rng_.Pick({15, 20, 65})) {
        case 0:
          row.null_message = true;
          break;
        case 1:
          break;  // empty message
        default:
          in.Message = r.messages[rng_.Below(r.messages.size())];
      }
      r.data.interventions.push_back(row);
    }
    for (int i = 0; i < 70; ++i) {
      Position p;
      p.Cashid = Terminal();
      p.Date = Date();
      p.InCashier = rng_.Chance(200);
      p.InEdit = rng_.Chance(200);
      p.Barcode = std::to_string(rng_.Between(1000000000000, 9999999999999));
      p.Fractional = rng_.Chance(250);
      p.FromScales = rng_.Chance(300);
      p.VisualVerify = rng_.Chance(100);
      p.BypassWeightControl = rng_.Chance(50);
      p.MinAge = rng_.Chance(100) ? 18 : 0;
      p.FuzzyWeight = rng_.Chance(400);
      p.LowWeight = rng_.Chance(150);
      p.WrongWeight = rng_.Chance(600);
      p.NotFound = rng_.Chance(20);
      p.DurationWeighting = Length();
      p.DurationAdding = Length();
      p.DurationPlaced = Length();
      r.data.positions.push_back(p);
    }
    taken.clear();
    for (int i = 0; i < 50; ++i) {
      Session s;
      s.Cashid = Terminal();
      // Sessions are whole milliseconds, as the view measures them.
      int64_t begin = 0;
      // Begins on an anchor, up to two hours before one so that the session may run across a
      // window's edge, or anywhere in the three days.
      switch (rng_.Pick({15, 35, 50})) {
        case 0:
          begin = Anchor();
          break;
        case 1:
          begin = Anchor() - rng_.Between(1, 2 * 3600 * 1000) * kMillisecond;
          break;
        default:
          begin = base_ + rng_.Between(0, 3 * 24 * 3600 * 1000) * kMillisecond;
      }
      // For sessions the instant that must be unique per terminal is the begin.
      if (!taken.insert({s.Cashid, begin}).second) continue;
      int64_t end = begin;
      // The end may equal the begin, precede it by up to ten seconds, follow it by up to four
      // hours, or be an anchor, which can lie on either side. Zero and negative lengths therefore
      // both occur.
      switch (rng_.Pick({10, 10, 60, 20})) {
        case 0:
          break;  // zero length
        case 1:
          end = begin - rng_.Between(1, 10000) * kMillisecond;
          break;
        case 2:
          end = begin + rng_.Between(1, 4 * 3600 * 1000) * kMillisecond;
          break;
        default:
          end = Anchor();
      }
      s.Begin = At(begin);
      s.End = At(end);
      r.data.sessions.push_back(s);
    }

    // Windows: between anchors (both orders), all time, a single instant,
    // and a day before anything happened.
    r.windows.push_back({Time::Zero(), Utc("9999-12-31T23:59:59Z"), "all time"});
    for (int i = 0; i < 6; ++i) {
      size_t a = rng_.Below(anchors_.size());
      size_t b = rng_.Below(anchors_.size());
      // The swap keeps the window in order. Two equal draws give a window that contains no
      // instant, as both ends are excluded.
      if (a > b) std::swap(a, b);
      r.windows.push_back({At(anchors_[a]), At(anchors_[b]),
                           "anchors " + std::to_string(a) + ".." + std::to_string(b)});
    }
    // No instant lies in an inverted window. A session could still match, if it began before the
    // window's end and ended after its start.
    r.windows.push_back({At(anchors_.back()), At(anchors_.front()), "inverted"});
    // No dated record can match, but a session that is open across the instant does.
    r.windows.push_back({At(anchors_[1]), At(anchors_[1]), "one instant"});
    // The earliest sessions begin two hours before base_, so a window that closes 24 hours before
    // it matches nothing.
    r.windows.push_back({At(base_ - 48 * kHour), At(base_ - 24 * kHour), "before all"});

    // Appended after all records are drawn, so no record can carry this name, while the tests
    // still ask for it.
    r.ad_names.push_back("Сыр");  // never shown
    r.playlists.push_back("Ночь");
    r.messages.push_back("");
    r.messages.push_back("Никогда");
    r.types.push_back(42);
    return r;
  }

 private:
  // Four registered terminals with unequal shares, and one missing from the catalogue, whose
  // records count in the totals but appear in no per-terminal list.
  int64_t Terminal() {
    static constexpr int64_t kIds[] = {1, 2, 3, 4, kUnregistered};
    return kIds[rng_.Pick({30, 30, 20, 10, 10})];
  }

  int64_t Anchor() { return anchors_[rng_.Below(anchors_.size())]; }

  // Often exactly on an anchor or a nanosecond off; otherwise anywhere, at
  // second, millisecond, microsecond or nanosecond precision.
  Time Date() {
    // Windows exclude both ends: a record on the anchor is outside a window that starts there, one
    // nanosecond later it is inside, and one nanosecond earlier it is outside again.
    switch (rng_.Pick({30, 15, 55})) {
      case 0:
        return At(Anchor());
      case 1:
        return At(Anchor() + (rng_.Chance(500) ? 1 : -1));
      default: {
        static constexpr int64_t kUnits[] = {kSecond, kMillisecond, 1000, 1};
        const int64_t unit = kUnits[rng_.Below(4)];
        // Rounds down to the chosen unit, so with whole seconds 12.7 s after midnight becomes 12
        // s.
        return At(FloorDiv(base_ + rng_.Between(0, 3 * 24 * kHour), unit) * unit);
      }
    }
  }

  // Zero, negative (stored as zero), one nanosecond, round, ordinary, large
  // and huge durations: two huge ones make a sum beyond 64 bits.
  Duration Length() {
    switch (rng_.Pick({15, 10, 5, 10, 55, 5, 3})) {
      case 0:
        return 0;
      case 1:
        // The Oracle applies the same rule to negative values through Raise.
        return -rng_.Between(1, 10 * kSecond);
      case 2:
        return 1;
      case 3:
        return rng_.Chance(500) ? 2 * kSecond : 4 * kSecond;
      case 4:
        return rng_.Between(1, 60 * kSecond);
      case 5:
        return rng_.Between(1000 * kSecond, 10000 * kSecond);
      default:
        // Two values of at least 2^62 add up to at least 2^63, one more than the largest int64_t,
        // which is why the sums are kept in 128 bits.
        return rng_.Between(int64_t{1} << 62, std::numeric_limits<int64_t>::max());
    }
  }

  dbgen::Rng rng_;
  int64_t base_ = 0;
  std::vector<int64_t> anchors_;
};

}  // namespace

RandomData MakeRandomData(uint64_t seed) { return RandomMaker(seed).Make(); }

// ---- Removal cases ----------------------------------------------------------------

namespace {

// A placed record of every kind: terminal, instant (UTC), seconds.
struct Placed {
  int64_t cashid;
  std::string_view at;
  // Place derives every other figure and flag of the records from this number.
  int64_t seconds;
};

// Adds one record of each of the five kinds at the same terminal and instant, so a single entry
// affects every block of the statistics.
void Place(const Placed& p, Dataset* d) {
  const Time at = Utc(p.at);
  const Duration v = p.seconds * kSecond;
  d->ads.push_back(Ad{0, p.cashid, at, v, "Карта покупателя", "/ads/card.mp4", 1, v, 0, "Акции"});
  Document doc;
  doc.Cashid = p.cashid;
  doc.Date = at;
  doc.Duration = doc.DurationForming = doc.DurationPayment = doc.DurationProcessing = v;
  doc.DurationAccessTest = doc.DurationAttendantMode = v;
  doc.Sum = doc.Positions = doc.Bags = static_cast<uint64_t>(p.seconds);
  // Odd seconds set these flags and even seconds set WrongWeight below: 500 gives a position of
  // wrong weight, 35 a document with help and a client card.
  doc.Help = doc.ClientCard = p.seconds % 2 == 1;
  d->documents.push_back(doc);
  d->interventions.push_back(
      {Intervention{0, p.cashid, at, 1, v, v, 0, "Неверный вес товара"}, false});
  Position pos;
  pos.Cashid = p.cashid;
  pos.Date = at;
  pos.DurationWeighting = pos.DurationAdding = pos.DurationPlaced = v;
  pos.WrongWeight = p.seconds % 2 == 0;
  d->positions.push_back(pos);
  // The session starts at the instant and lasts the given seconds: 1800 from 09:50 ends at 10:20
  // and so crosses the hour.
  d->sessions.push_back(Session{0, p.cashid, at, Plus(at, v)});
}

// The hour, the day and the month of an instant, and from its hour's
// middle to the next day's.
void WindowsAround(std::string_view rfc3339, std::vector<Window>* out) {
  const Time at = Utc(rfc3339);
  // Cuts off the part within the hour and drops the fraction: 10:05 becomes 10:00. This rounds
  // down only for instants from 1970 on.
  const Time hour{at.seconds - at.seconds % 3600, 0, 0};
  const Time day{at.seconds - at.seconds % 86400, 0, 0};
  const std::string text(rfc3339);
  // The first eight characters are the year and month with their dashes, as in 2024-07-, and the
  // first day is appended.
  const Time month = Utc(text.substr(0, 8) + "01T00:00:00Z");
  // No month has more than 31 days, so 32 days from its first day always land in the next month:
  // 2024-07-01 leads to 2024-08-02, which is cut back to 2024-08-01.
  const Time next_month =
      Utc(common::FormatDb(Plus(month, 32 * 24 * kHour)).substr(0, 8) + "01T00:00:00Z");
  // Both ends are excluded, so a record at exactly 10:00:00 is not in the window of its own hour,
  // though a session that starts there and lasts is.
  out->push_back({hour, Plus(hour, kHour), "the hour of " + text});
  out->push_back({day, Plus(day, 24 * kHour), "the day of " + text});
  out->push_back({month, next_month, "the month of " + text});
  // Starts in the middle of an hour and ends with the following day: for 10:05 on July 1 it runs
  // from 10:30 that day to midnight at the start of July 3.
  out->push_back({Plus(hour, kHour / 2), Plus(day, 48 * kHour), "on from " + text});
}

// The random records lie around the first days of May and the placed ones from July on, so the
// placed records are alone in their hours, days and months and decide the figures there.
RemovalCase MakeCase(std::string name, uint64_t seed, int64_t removed,
                     const std::vector<Placed>& placed, const std::vector<Placed>& later) {
  RemovalCase c{std::move(name), removed, MakeRandomData(seed), {}};
  for (const Placed& p : placed) {
    Place(p, &c.r.data);
    WindowsAround(p.at, &c.r.windows);
  }
  // These records stay out of the case's main data and get no windows of their own.
  for (const Placed& p : later) Place(p, &c.later);
  return c;
}

}  // namespace

// Each case names the terminal to remove and surrounds its records so that the removal has a
// distinct effect. In the first, the hour from 10:00 holds 500, 700, 1 and 90000; without terminal
// 3 the minimum moves from 1 to 500 and the maximum from 90000 to 700, which subtraction cannot
// find. In the second, the 600 and 700 of terminal 2 leave both extremes as they were.
std::vector<RemovalCase> RemovalCases() {
  std::vector<RemovalCase> out;
  // Its records hold the smallest and the largest value of their hour, day
  // and month, among records of two other terminals.
  out.push_back(MakeCase("holds the minimum and the maximum", 21, 3,
                         {{1, "2024-07-01T10:05:00Z", 500},
                          {2, "2024-07-01T10:20:00Z", 700},
                          {3, "2024-07-01T10:30:00Z", 1},
                          {3, "2024-07-01T10:40:00Z", 90000},
                          {1, "2024-07-03T08:00:00Z", 500}},
                         {{1, "2024-07-01T10:50:00Z", 2}, {2, "2024-07-01T10:55:00Z", 80000}}));
  // Its records lie strictly between the others' smallest and largest.
  out.push_back(MakeCase("holds neither minimum nor maximum", 22, 2,
                         {{1, "2024-07-01T10:05:00Z", 1},
                          {3, "2024-07-01T10:20:00Z", 90000},
                          {2, "2024-07-01T10:30:00Z", 600},
                          {2, "2024-07-01T11:30:00Z", 700},
                          {1, "2024-07-01T11:40:00Z", 5},
                          {4, "2024-07-01T11:50:00Z", 8000}},
                         {{3, "2024-07-01T11:55:00Z", 650}}));
  // Its sessions and the others' cross hour, day and month edges, into
  // the buckets of each other's records.
  out.push_back(MakeCase("shares buckets with sessions across their edges", 23, 1,
                         {{2, "2024-07-01T09:50:00Z", 1800},
                          {1, "2024-07-01T09:40:00Z", 3000},
                          {1, "2024-07-01T10:10:00Z", 7200},
                          {1, "2024-07-31T23:30:00Z", 3600},
                          {4, "2024-07-31T23:50:00Z", 1200},
                          {2, "2024-08-01T00:10:00Z", 60}},
                         {{2, "2024-07-01T10:30:00Z", 5400}, {4, "2024-07-31T23:45:00Z", 900}}));
  // Alone in its hour, its day and (in September) its month; zero values
  // too.
  out.push_back(MakeCase("the only terminal of its buckets", 24, 4,
                         {{1, "2024-07-01T10:00:00Z", 40},
                          {4, "2024-07-02T10:00:00Z", 30},
                          {4, "2024-07-02T10:10:00Z", 0},
                          {4, "2024-09-10T08:00:00Z", 45}},
                         {{1, "2024-07-02T10:20:00Z", 35}, {2, "2024-09-10T09:00:00Z", 50}}));
  return out;
}

// ---- The oracle ------------------------------------------------------------------------

Duration SessionLength(const Time& begin, const Time& end) {
  // strftime('%s') - strftime('%S') + strftime('%f'): the minute in whole
  // seconds plus the seconds within it with three decimals, as doubles.
  auto seconds = [](const Time& t) {
    // Example: 62.345 s after the epoch is 62345 ms, with 62 whole seconds, 2 of them within the
    // minute. The fraction is 2.345 and the result 60 + 2.345. Rounding down keeps this right for
    // negative times.
    const int64_t ms = FloorDiv(t.UnixNanos(), kMillisecond);
    const int64_t whole = FloorDiv(ms, 1000);
    const int64_t in_minute = whole - FloorDiv(whole, 60) * 60;
    const double fraction = static_cast<double>(ms - FloorDiv(ms, 60000) * 60000) / 1000.0;
    return static_cast<double>(whole - in_minute) + fraction;
  };
  // Multiplying before subtracting, in doubles, is deliberate: rounding can decide the last
  // millisecond when the result is cut to an integer, so integer arithmetic might give another
  // answer. An end before the begin gives a negative length.
  return static_cast<int64_t>(seconds(end) * 1000 - seconds(begin) * 1000) * kMillisecond;
}

namespace {

// Both ends are excluded: for a window from 10:00 to 11:00, records at exactly 10:00 or 11:00 do
// not count.
bool In(const Window& w, const Time& t) { return w.from < t && t < w.to; }
// One common stretch of time is enough, and the session then counts with its full length, not cut
// to the window. A session that ends exactly at the window's start is out.
bool Overlaps(const Window& w, const Session& s) { return w.from < s.End && s.Begin < w.to; }
// Applied to recorded durations but not to session lengths, which keep their sign.
Duration Raise(Duration d) { return d < 0 ? 0 : d; }

// Accumulates one duration column. The sum and the maximum take in every value, the average and
// the minimum only those other than zero: 0, 2 and 4 give sum 6, average 3, minimum 2 and maximum
// 4.
struct DurAcc {
  int64_t n = 0;
  int64_t nonzero = 0;
  common::Int128 sum = 0;
  Duration min_nonzero = 0, max = 0;

  void Add(Duration v) {
    // The first value replaces the initial 0 even when it is smaller; otherwise sessions of -5 and
    // -3 would report a maximum of 0.
    if (n == 0 || v > max) max = v;
    ++n;
    sum += v;
    if (v != 0) {
      // The first value other than zero is taken as it is, since the initial 0 would otherwise win
      // against every positive one.
      if (nonzero == 0 || v < min_nonzero) min_nonzero = v;
      ++nonzero;
    }
  }
  DurationStat Get() const {
    DurationStat s;
    s.Sum = sum;
    // With no value other than zero the average is 0, which also avoids a division by zero. The
    // division drops the remainder, so 5 over 2 gives 2, and a mean of 64-bit values fits in 64
    // bits.
    s.Avg = nonzero == 0 ? 0 : static_cast<Duration>(sum / nonzero);
    s.Min = min_nonzero;
    s.Max = max;
    return s;
  }
};

struct AdAcc {
  DurAcc d;
  void Add(const Ad& a) { d.Add(Raise(a.Duration)); }
  BaseAdStats Get() const {
    BaseAdStats s;
    static_cast<DurationStat&>(s.Ad) = d.Get();
    // Counts zero-length ads too, although the average leaves them out.
    s.Ad.Count = static_cast<uint64_t>(d.n);
    return s;
  }
};

struct DocAcc {
  // The index is the only link between a duration here and its field, so Add and Get must keep the
  // same order.
  DurAcc d[6];
  void Add(const Document& x) {
    d[0].Add(Raise(x.Duration));
    d[1].Add(Raise(x.DurationForming));
    d[2].Add(Raise(x.DurationPayment));
    d[3].Add(Raise(x.DurationProcessing));
    d[4].Add(Raise(x.DurationAccessTest));
    d[5].Add(Raise(x.DurationAttendantMode));
  }
  BaseDocumentStats Get() const {
    BaseDocumentStats s;
    s.Document = d[0].Get();
    s.DocumentForming = d[1].Get();
    s.DocumentPayment = d[2].Get();
    s.DocumentProcessing = d[3].Get();
    s.DocumentAccessTest = d[4].Get();
    s.DocumentAttendantMode = d[5].Get();
    return s;
  }
};

// Counts every row it is given, whatever its message; leaving out rows without one is up to the
// caller's filter.
struct InAcc {
  int64_t n = 0;
  DurAcc access, attendant;
  void Add(const InterventionRow& r) {
    ++n;
    access.Add(Raise(r.record.DurationAccessTest));
    attendant.Add(Raise(r.record.DurationAttendantMode));
  }
  BaseInterventionStats Get() const {
    BaseInterventionStats s;
    s.Interventions = n;
    s.AccessTest = access.Get();
    s.AttendantMode = attendant.Get();
    return s;
  }
};

struct PosAcc {
  DurAcc weighting, adding, placed;
  int64_t n = 0;
  int64_t flags[8] = {};
  void Add(const Position& p) {
    weighting.Add(Raise(p.DurationWeighting));
    adding.Add(Raise(p.DurationAdding));
    placed.Add(Raise(p.DurationPlaced));
    ++n;
    // This order must match that of the shares in Get, or a flag would be reported under another
    // name.
    const bool set[8] = {p.Fractional,  p.FromScales, p.VisualVerify, p.BypassWeightControl,
                         p.FuzzyWeight, p.LowWeight,  p.WrongWeight,  p.NotFound};
    for (int i = 0; i < 8; ++i) flags[i] += set[i] ? 1 : 0;
  }
  BasePositionStats Get() const {
    BasePositionStats s;
    s.PositionWeighting = weighting.Get();
    s.PositionAdding = adding.Get();
    s.PositionPlaced = placed.Get();
    double* shares[8] = {&s.PositionFractional,   &s.PositionFromScales,
                         &s.PositionVisualVerify, &s.PositionBypassWeightControl,
                         &s.PositionFuzzyWeight,  &s.PositionLowWeight,
                         &s.PositionWrongWeight,  &s.PositionNotFound};
    // A share is the part of positions with the flag set: 1 of 4 gives 0.25. With no positions it
    // is 0 and not the NaN of 0 / 0.
    for (int i = 0; i < 8; ++i) {
      *shares[i] = n == 0 ? 0 : static_cast<double>(flags[i]) / static_cast<double>(n);
    }
    return s;
  }
};

struct SesAcc {
  DurAcc d;
  void Add(const Session& s) { d.Add(SessionLength(s.Begin, s.End)); }
  BaseSessionStats Get() const {
    BaseSessionStats s;
    s.Session = d.Get();
    return s;
  }
};

// Folds the records that pass the filter into one accumulator. When none passes, the result is an
// untouched accumulator, whose Get gives zeros.
template <class Acc, class Rec, class Keep>
Acc Total(const std::vector<Rec>& records, Keep keep) {
  Acc acc;
  for (const Rec& r : records) {
    if (keep(r)) acc.Add(r);
  }
  return acc;
}

template <class Acc, class Rec, class Keep, class KeyOf>
auto Groups(const std::vector<Rec>& records, Keep keep, KeyOf key_of) {
  // The key type is taken from an expression that is never evaluated, so front() does no harm on
  // an empty vector.
  std::map<std::decay_t<decltype(key_of(records.front()))>, Acc> groups;
  for (const Rec& r : records) {
    // A group comes into being with its first kept record, so there are no groups of zeros.
    if (keep(r)) groups[key_of(r)].Add(r);
  }
  return groups;
}

// Turns finished accumulators into the result form, each block behind a pointer of its own.
template <class Key, class Acc, class Block = decltype(std::declval<Acc>().Get())>
std::map<Key, std::shared_ptr<Block>> MapOf(const std::map<Key, Acc>& groups) {
  std::map<Key, std::shared_ptr<Block>> out;
  for (const auto& [key, acc] : groups) out[key] = std::make_shared<Block>(acc.Get());
  return out;
}

}  // namespace

// Ids run from 1 to the size of the catalogue without gaps, as StoreDataset verifies.
bool Oracle::Registered(int64_t cashid) const {
  return cashid >= 1 && cashid <= static_cast<int64_t>(d_.catalogue.size());
}

// Replays the catalogue from its first entry up to the terminal, because a store's id depends on
// how many stores came before it. For terminal 3 of the random data, the first store is met twice
// and then the second, giving StoreId 2. The id must be a registered one.
CashWithStore Oracle::Cash(int64_t cashid) const {
  std::vector<std::string> stores;  // store ids are given in order of first use
  CashWithStore c;
  for (int64_t id = 1; id <= cashid; ++id) {
    const CatalogueEntry& e = d_.catalogue[static_cast<size_t>(id - 1)];
    auto it = std::find(stores.begin(), stores.end(), e.store);
    // Inserting may move the vector's elements, so the iterator is taken anew from the insertion.
    if (it == stores.end()) it = stores.insert(stores.end(), e.store);
    c.Id = id;
    c.Name = e.name;
    c.StoreId = (it - stores.begin()) + 1;
    c.Store = e.store;
    c.Address = e.address;
  }
  return c;
}

namespace {

// The per-terminal list of groups keyed by terminal id: registered ones only.
template <class Entry, class Acc>
List<Entry> PerTerminal(const Oracle& o, const std::map<int64_t, Acc>& groups) {
  List<Entry> out;
  // The map is ordered by terminal id, and so is the list. Unregistered terminals are passed over,
  // so the blocks of a list may add up to less than the total beside it.
  for (const auto& [id, acc] : groups) {
    if (!o.Registered(id)) continue;
    auto e = std::make_shared<Entry>();
    // Assigns only the part inherited from the plain block; the terminal's own columns are filled
    // next.
    static_cast<decltype(acc.Get())&>(*e) = acc.Get();
    e->Cash = o.Cash(id);
    out.push_back(e);
  }
  return out;
}

// Gives the grouping key for any kind of record; an intervention is wrapped in a row and keeps its
// terminal one level deeper.
auto ByCash = [](const auto& r) {
  if constexpr (std::is_same_v<std::decay_t<decltype(r)>, InterventionRow>) {
    return r.record.Cashid;
  } else {
    return r.Cashid;
  }
};

}  // namespace

db::Stats Oracle::Stats(std::optional<int64_t> cashid, const Window& w) const {
  // Without a terminal every record qualifies, including those of unregistered ones.
  auto mine = [&](int64_t c) { return !cashid || c == *cashid; };
  auto in_ad = [&](const Ad& a) { return mine(a.Cashid) && In(w, a.Date); };
  auto in_doc = [&](const Document& x) { return mine(x.Cashid) && In(w, x.Date); };
  auto in_in = [&](const InterventionRow& r) {
    return mine(r.record.Cashid) && In(w, r.record.Date);
  };
  auto in_pos = [&](const Position& p) { return mine(p.Cashid) && In(w, p.Date); };
  // Sessions are chosen by overlap with the window, all other records by their single date.
  auto in_ses = [&](const Session& s) { return mine(s.Cashid) && Overlaps(w, s); };
  db::Stats s;
  // The result inherits from five blocks, and each cast fills one of them without touching the
  // others.
  static_cast<BaseAdStats&>(s) = Total<AdAcc>(d_.ads, in_ad).Get();
  static_cast<BaseDocumentStats&>(s) = Total<DocAcc>(d_.documents, in_doc).Get();
  static_cast<BaseInterventionStats&>(s) = Total<InAcc>(d_.interventions, in_in).Get();
  static_cast<BasePositionStats&>(s) = Total<PosAcc>(d_.positions, in_pos).Get();
  static_cast<BaseSessionStats&>(s) = Total<SesAcc>(d_.sessions, in_ses).Get();
  // Takes the breakdown from MessageStats, so the expected answers of the two operations cannot
  // differ.
  s.Messages = MessageStats(cashid, w).Messages;
  return s;
}

db::AdStats Oracle::AdStats(std::optional<int64_t> cashid, const Window& w) const {
  auto keep = [&](const Ad& a) { return (!cashid || a.Cashid == *cashid) && In(w, a.Date); };
  db::AdStats s;
  static_cast<BaseAdStats&>(s) = Total<AdAcc>(d_.ads, keep).Get();
  // Names and playlists are two separate groupings of the same ads, so each of them adds up to the
  // total above.
  s.Names = MapOf(Groups<AdAcc>(d_.ads, keep, [](const Ad& a) { return a.Name; }));
  s.Playlists = MapOf(Groups<AdAcc>(d_.ads, keep, [](const Ad& a) { return a.PlaylistName; }));
  return s;
}

db::DocumentStats Oracle::DocumentStats(const Window& w) const {
  auto keep = [&](const Document& x) { return In(w, x.Date); };
  db::DocumentStats s;
  // The total includes documents of unregistered terminals, which the list below leaves out.
  static_cast<BaseDocumentStats&>(s) = Total<DocAcc>(d_.documents, keep).Get();
  s.Cashs =
      PerTerminal<BaseDocumentStatsWithCash>(*this, Groups<DocAcc>(d_.documents, keep, ByCash));
  return s;
}

// Does not ask whether the terminal is registered: an unregistered id gives the figures of its
// records, and an id without records gives zeros.
BaseDocumentStats Oracle::CashDocumentStats(int64_t cashid, const Window& w) const {
  return Total<DocAcc>(d_.documents,
                       [&](const Document& x) { return x.Cashid == cashid && In(w, x.Date); })
      .Get();
}

db::PositionStats Oracle::PositionStats(const Window& w) const {
  auto keep = [&](const Position& p) { return In(w, p.Date); };
  db::PositionStats s;
  static_cast<BasePositionStats&>(s) = Total<PosAcc>(d_.positions, keep).Get();
  s.Cashs =
      PerTerminal<BasePositionStatsWithCash>(*this, Groups<PosAcc>(d_.positions, keep, ByCash));
  return s;
}

BasePositionStats Oracle::CashPositionStats(int64_t cashid, const Window& w) const {
  return Total<PosAcc>(d_.positions,
                       [&](const Position& p) { return p.Cashid == cashid && In(w, p.Date); })
      .Get();
}

db::SessionStats Oracle::SessionStats(const Window& w) const {
  auto keep = [&](const Session& x) { return Overlaps(w, x); };
  db::SessionStats s;
  static_cast<BaseSessionStats&>(s) = Total<SesAcc>(d_.sessions, keep).Get();
  s.Cashs = PerTerminal<BaseSessionStatsWithCash>(*this, Groups<SesAcc>(d_.sessions, keep, ByCash));
  return s;
}

db::CashSessionList Oracle::CashSessionList(int64_t cashid, const Window& w) const {
  auto keep = [&](const Session& x) { return x.Cashid == cashid && Overlaps(w, x); };
  db::CashSessionList s;
  static_cast<BaseSessionStats&>(s) = Total<SesAcc>(d_.sessions, keep).Get();
  std::vector<Session> mine;
  for (const Session& x : d_.sessions) {
    if (keep(x)) mine.push_back(x);
  }
  // The order matters because lists are compared by position. Begins are unique per terminal in
  // the random data, so it leaves no ties there.
  std::sort(mine.begin(), mine.end(),
            [](const Session& a, const Session& b) { return a.Begin < b.Begin; });
  for (const Session& x : mine) {
    // The length comes from the function that SesAcc uses, so the entries agree with the block's
    // sum.
    s.Sessions.push_back(std::make_shared<BaseSessionEntry>(
        BaseSessionEntry{x.Begin, x.End, SessionLength(x.Begin, x.End)}));
  }
  return s;
}

db::InterventionStats Oracle::InterventionStats(std::optional<int64_t> cashid,
                                                const Window& w) const {
  // Rows with a NULL or an empty message count here, unlike in MessageStats.
  auto keep = [&](const InterventionRow& r) {
    return (!cashid || r.record.Cashid == *cashid) && In(w, r.record.Date);
  };
  db::InterventionStats s;
  static_cast<BaseInterventionStats&>(s) = Total<InAcc>(d_.interventions, keep).Get();
  s.Types = MapOf(Groups<InAcc>(d_.interventions, keep,
                                [](const InterventionRow& r) { return r.record.Type; }));
  return s;
}

// The filter on messages applies to the total as well, so it covers only interventions that carry
// a text and can be smaller than that of InterventionStats.
db::MessageStats Oracle::MessageStats(std::optional<int64_t> cashid, const Window& w) const {
  auto keep = [&](const InterventionRow& r) {
    return (!cashid || r.record.Cashid == *cashid) && In(w, r.record.Date) && !r.null_message &&
           !r.record.Message.empty();
  };
  db::MessageStats s;
  static_cast<BaseInterventionStats&>(s) = Total<InAcc>(d_.interventions, keep).Get();
  s.Messages = MapOf(Groups<InAcc>(d_.interventions, keep,
                                   [](const InterventionRow& r) { return r.record.Message; }));
  return s;
}

std::optional<AdStatsName> Oracle::AdStatsByName(const std::string& name, const Window& w) const {
  auto keep = [&](const Ad& a) { return a.Name == name && In(w, a.Date); };
  AdStatsName s;
  static_cast<BaseAdStats&>(s) = Total<AdAcc>(d_.ads, keep).Get();
  // Looks at all ads regardless of the window. A known name with no ads in the window gives zeros,
  // while a name never seen gives no result. The comparison is exact, including case.
  const bool ever =
      std::any_of(d_.ads.begin(), d_.ads.end(), [&](const Ad& a) { return a.Name == name; });
  if (!ever) return std::nullopt;
  s.Cashs = PerTerminal<BaseAdStatsWithCash>(*this, Groups<AdAcc>(d_.ads, keep, ByCash));
  s.Playlists = MapOf(Groups<AdAcc>(d_.ads, keep, [](const Ad& a) { return a.PlaylistName; }));
  return s;
}

std::optional<AdStatsPlaylist> Oracle::AdStatsByPlaylist(const std::string& playlist,
                                                         const Window& w) const {
  auto keep = [&](const Ad& a) { return a.PlaylistName == playlist && In(w, a.Date); };
  AdStatsPlaylist s;
  static_cast<BaseAdStats&>(s) = Total<AdAcc>(d_.ads, keep).Get();
  // The same distinction as for names: known in any ad at any time, or not at all.
  const bool ever = std::any_of(d_.ads.begin(), d_.ads.end(),
                                [&](const Ad& a) { return a.PlaylistName == playlist; });
  if (!ever) return std::nullopt;
  s.Cashs = PerTerminal<BaseAdStatsWithCash>(*this, Groups<AdAcc>(d_.ads, keep, ByCash));
  s.Names = MapOf(Groups<AdAcc>(d_.ads, keep, [](const Ad& a) { return a.Name; }));
  return s;
}

// Returns a plain value, so a type that never occurred gives zeros and an empty list.
InterventionTypeStats Oracle::InterventionStatsByType(InterventionType type,
                                                      const Window& w) const {
  auto keep = [&](const InterventionRow& r) {
    return r.record.Type == type && In(w, r.record.Date);
  };
  InterventionTypeStats s;
  static_cast<BaseInterventionStats&>(s) = Total<InAcc>(d_.interventions, keep).Get();
  s.Cashs = PerTerminal<BaseInterventionStatsWithCash>(
      *this, Groups<InAcc>(d_.interventions, keep, ByCash));
  return s;
}

std::optional<MessageStatsText> Oracle::MessageStatsByText(const std::string& text,
                                                           const Window& w) const {
  // A NULL row holds an empty string in its record, so without the flag it would match a request
  // for the empty text.
  auto matches = [&](const InterventionRow& r) {
    return !r.null_message && r.record.Message == text;
  };
  auto keep = [&](const InterventionRow& r) { return matches(r) && In(w, r.record.Date); };
  // The window is not considered here, so a text seen only outside it still gets a result of
  // zeros.
  if (std::none_of(d_.interventions.begin(), d_.interventions.end(), matches)) {
    return std::nullopt;
  }
  MessageStatsText s;
  static_cast<BaseInterventionStats&>(s) = Total<InAcc>(d_.interventions, keep).Get();
  s.Cashs = PerTerminal<BaseInterventionStatsWithCash>(
      *this, Groups<InAcc>(d_.interventions, keep, ByCash));
  return s;
}

// ---- Flattening and comparison -----------------------------------------------------------

namespace {

// The value keeps its type in the variant, and Same compares that too. A field that none of the
// Add overloads puts in is not compared at all, and two fields under one key would hide each
// other.
void Put(Flat* f, const std::string& key, FlatValue v) { f->insert_or_assign(key, std::move(v)); }

// The sum goes in as text because it may exceed 64 bits.
void Add(Flat* f, const std::string& p, const DurationStat& s) {
  Put(f, p + ".duration_sum", common::FormatInt128(s.Sum));
  Put(f, p + ".duration_avg", s.Avg);
  Put(f, p + ".duration_min", s.Min);
  Put(f, p + ".duration_max", s.Max);
}

// The prefix is empty at the top level or ends in a dot: with cashs[0]. the keys become
// cashs[0].ad.duration_sum, cashs[0].ad.count and so on.
void Add(Flat* f, const std::string& p, const BaseAdStats& s) {
  Add(f, p + "ad", static_cast<const DurationStat&>(s.Ad));
  Put(f, p + "ad.count", s.Ad.Count);
}

void Add(Flat* f, const std::string& p, const BaseDocumentStats& s) {
  Add(f, p + "document", s.Document);
  Add(f, p + "document_forming", s.DocumentForming);
  Add(f, p + "document_payment", s.DocumentPayment);
  Add(f, p + "document_processing", s.DocumentProcessing);
  Add(f, p + "document_access_test", s.DocumentAccessTest);
  Add(f, p + "document_attendant_mode", s.DocumentAttendantMode);
}

void Add(Flat* f, const std::string& p, const BaseInterventionStats& s) {
  Put(f, p + "interventions", s.Interventions);
  Add(f, p + "access_test", s.AccessTest);
  Add(f, p + "attendant_mode", s.AttendantMode);
}

void Add(Flat* f, const std::string& p, const BasePositionStats& s) {
  Add(f, p + "position_weighting", s.PositionWeighting);
  Add(f, p + "position_adding", s.PositionAdding);
  Add(f, p + "position_placed", s.PositionPlaced);
  Put(f, p + "position_fractional", s.PositionFractional);
  Put(f, p + "position_weight_from_scales", s.PositionFromScales);
  Put(f, p + "position_visualverify", s.PositionVisualVerify);
  Put(f, p + "position_bypass_weightcontrol", s.PositionBypassWeightControl);
  Put(f, p + "position_fuzzy_weight", s.PositionFuzzyWeight);
  Put(f, p + "position_low_weight", s.PositionLowWeight);
  Put(f, p + "position_wrong_weight", s.PositionWrongWeight);
  Put(f, p + "position_not_found", s.PositionNotFound);
}

void Add(Flat* f, const std::string& p, const BaseSessionStats& s) {
  Add(f, p + "session", s.Session);
}

void Add(Flat* f, const std::string& p, const CashWithStore& c) {
  Put(f, p + "id", c.Id);
  Put(f, p + "name", c.Name);
  Put(f, p + "storeid", c.StoreId);
  Put(f, p + "store", c.Store);
  Put(f, p + "address", c.Address);
}

template <class Block, class Base>
void AddWithCash(Flat* f, const std::string& p, const Block& e) {
  // The cast selects the overload for the plain block; the terminal's columns then go under the
  // same prefix.
  Add(f, p, static_cast<const Base&>(e));
  Add(f, p, e.Cash);
}
void Add(Flat* f, const std::string& p, const BaseAdStatsWithCash& e) {
  AddWithCash<BaseAdStatsWithCash, BaseAdStats>(f, p, e);
}
void Add(Flat* f, const std::string& p, const BaseDocumentStatsWithCash& e) {
  AddWithCash<BaseDocumentStatsWithCash, BaseDocumentStats>(f, p, e);
}
void Add(Flat* f, const std::string& p, const BaseInterventionStatsWithCash& e) {
  AddWithCash<BaseInterventionStatsWithCash, BaseInterventionStats>(f, p, e);
}
void Add(Flat* f, const std::string& p, const BasePositionStatsWithCash& e) {
  AddWithCash<BasePositionStatsWithCash, BasePositionStats>(f, p, e);
}
void Add(Flat* f, const std::string& p, const BaseSessionStatsWithCash& e) {
  AddWithCash<BaseSessionStatsWithCash, BaseSessionStats>(f, p, e);
}

// Times are put in as text, which makes a reported difference readable.
void Add(Flat* f, const std::string& p, const BaseSessionEntry& e) {
  Put(f, p + "begin", common::FormatRfc3339(e.Begin));
  Put(f, p + "end", common::FormatRfc3339(e.End));
  Put(f, p + "duration", e.Duration);
}

std::string KeyText(const std::string& k) { return k; }
std::string KeyText(int64_t k) { return std::to_string(k); }

template <class K, class T>
void AddMap(Flat* f, const std::string& name, const std::map<K, std::shared_ptr<T>>& m) {
  // The size has a key of its own, so an empty map still leaves something to compare.
  Put(f, name + "#size", static_cast<uint64_t>(m.size()));
  for (const auto& [k, v] : m) {
    const std::string p = name + "[" + KeyText(k) + "]";
    // A null entry is recorded as a value and shows up as a difference instead of a crash.
    if (v == nullptr) {
      Put(f, p, std::string("null"));
    } else {
      Add(f, p + ".", *v);
    }
  }
}

// Entries are keyed by position, so the same terminals in another order count as different.
template <class T>
void AddList(Flat* f, const std::string& name, const List<T>& l) {
  Put(f, name + "#size", static_cast<uint64_t>(l.size()));
  for (size_t i = 0; i < l.size(); ++i) {
    const std::string p = name + "[" + std::to_string(i) + "]";
    if (l[i] == nullptr) {
      Put(f, p, std::string("null"));
    } else {
      Add(f, p + ".", *l[i]);
    }
  }
}

std::string Show(const FlatValue& v) {
  return std::visit(
      [](const auto& x) {
        std::ostringstream out;
        // 17 significant digits tell any two different doubles apart, so a tiny difference remains
        // visible in the message.
        out.precision(17);
        out << x;
        return out.str();
      },
      v);
}

bool Same(const FlatValue& a, const FlatValue& b) {
  // Values of different types differ even when the numbers agree: a signed 3 is not an unsigned 3.
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) {
    const double y = std::get<double>(b);
    // Shares may be divided or averaged in another way and differ in the last bits, so 1e-12 is
    // allowed either way. NaN equals nothing, not even itself.
    return *x == y || (*x - y <= 1e-12 && y - *x <= 1e-12);
  }
  return a == b;
}

}  // namespace

Flat Flatten(const db::Stats& v) {
  Flat f;
  // Without the casts the call would be ambiguous, since the result converts equally well to each
  // of its five blocks.
  Add(&f, "", static_cast<const BaseAdStats&>(v));
  Add(&f, "", static_cast<const BaseDocumentStats&>(v));
  Add(&f, "", static_cast<const BaseInterventionStats&>(v));
  Add(&f, "", static_cast<const BasePositionStats&>(v));
  Add(&f, "", static_cast<const BaseSessionStats&>(v));
  AddMap(&f, "messages", v.Messages);
  return f;
}

Flat Flatten(const db::AdStats& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseAdStats&>(v));
  AddMap(&f, "names", v.Names);
  AddMap(&f, "playlists", v.Playlists);
  return f;
}

Flat Flatten(const AdStatsName& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseAdStats&>(v));
  AddList(&f, "cashs", v.Cashs);
  AddMap(&f, "playlists", v.Playlists);
  return f;
}

Flat Flatten(const AdStatsPlaylist& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseAdStats&>(v));
  AddList(&f, "cashs", v.Cashs);
  AddMap(&f, "names", v.Names);
  return f;
}

Flat Flatten(const BaseDocumentStats& v) {
  Flat f;
  Add(&f, "", v);
  return f;
}

Flat Flatten(const db::DocumentStats& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseDocumentStats&>(v));
  AddList(&f, "cashs", v.Cashs);
  return f;
}

Flat Flatten(const BasePositionStats& v) {
  Flat f;
  Add(&f, "", v);
  return f;
}

Flat Flatten(const db::PositionStats& v) {
  Flat f;
  Add(&f, "", static_cast<const BasePositionStats&>(v));
  AddList(&f, "cashs", v.Cashs);
  return f;
}

Flat Flatten(const db::SessionStats& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseSessionStats&>(v));
  AddList(&f, "cashs", v.Cashs);
  return f;
}

Flat Flatten(const db::CashSessionList& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseSessionStats&>(v));
  // Keyed by position, so the sessions must also come in order of their begin.
  AddList(&f, "sessions", v.Sessions);
  return f;
}

Flat Flatten(const db::InterventionStats& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseInterventionStats&>(v));
  AddMap(&f, "types", v.Types);
  return f;
}

Flat Flatten(const InterventionTypeStats& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseInterventionStats&>(v));
  AddList(&f, "cashs", v.Cashs);
  return f;
}

Flat Flatten(const db::MessageStats& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseInterventionStats&>(v));
  AddMap(&f, "messages", v.Messages);
  return f;
}

Flat Flatten(const MessageStatsText& v) {
  Flat f;
  Add(&f, "", static_cast<const BaseInterventionStats&>(v));
  AddList(&f, "cashs", v.Cashs);
  return f;
}

// Collects every difference before failing once, so one message shows the whole extent of a
// mismatch.
void ExpectSame(const Flat& want, const Flat& got, std::string_view what) {
  std::vector<std::string> diffs;
  for (const auto& [key, value] : want) {
    auto it = got.find(key);
    if (it == got.end()) {
      diffs.push_back(key + ": missing, want " + Show(value));
    } else if (!Same(value, it->second)) {
      diffs.push_back(key + ": got " + Show(it->second) + ", want " + Show(value));
    }
  }
  // The second pass finds keys only the received result has, such as a group for a name that
  // should not be there.
  for (const auto& [key, value] : got) {
    if (want.count(key) == 0) diffs.push_back(key + ": unexpected " + Show(value));
  }
  if (diffs.empty()) return;
  std::string text;
  // At most 20 differences are listed: with 25, the last line says 5 more.
  for (size_t i = 0; i < diffs.size() && i < 20; ++i) text += "\n  " + diffs[i];
  if (diffs.size() > 20) text += "\n  ... " + std::to_string(diffs.size() - 20) + " more";
  // The failure is not fatal, so the test goes on to its other comparisons.
  ADD_FAILURE() << what << ":" << text;
}

dbgen::Options SmallFleet(uint64_t seed) {
  dbgen::Options o;
  o.records = 6000;
  o.terminals = 6;
  o.unregistered = 1;
  o.stores = 2;
  o.days = 3;
  o.seed = seed;
  // A literal instant keeps these options the same on whatever day the test runs.
  o.end = Utc("2025-03-01T00:00:00Z");
  return o;
}

Time Utc(std::string_view rfc3339) {
  std::optional<Time> t = common::ParseRfc3339(rfc3339);
  // A malformed literal fails the test without ending it, and the caller goes on with the zero
  // time.
  if (!t) {
    ADD_FAILURE() << "bad time " << rfc3339;
    return Time::Zero();
  }
  return *t;
}

}  // namespace db::stats_test
