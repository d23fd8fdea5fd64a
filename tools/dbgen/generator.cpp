/*
 * Makes up a repeatable stream of shop visits, with ads, items, interventions, a receipt and a
 * session, and hands each record to a Sink. Generate checks the options, lays the opening hours
 * end to end, splits the record count among the terminals and lets one TerminalRun work off each
 * share. A run adds visits until its share is used up, spreading them over the opening time in
 * proportion to the records already sent. One random generator serves all terminals in turn, so
 * adding, dropping or moving a single draw changes what follows it.
 */
#include "dbgen/generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "dbgen/rng.h"

namespace dbgen {
namespace {

using common::Duration;
using common::kHour;
using common::kMillisecond;
using common::kSecond;
using common::Time;

constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kOpen = 5 * kHour;    // opening time of every store, UTC
constexpr int64_t kClose = 19 * kHour;  // closing time
// A visit lasts at most about eight minutes: three ads, thirteen items,
// payment.
constexpr int64_t kLongestVisit = 10 * common::kMinute;

// Nanoseconds since the epoch <-> Time. Generated ranges lie well within
// the int64 nanosecond range (years 1678 to 2262), which Validate checks.
int64_t Ns(const Time& t) { return t.UnixNanos(); }

// Exact intermediate products of nanosecond offsets and record counts.
__extension__ typedef __int128 Wide;

// C++ division rounds toward zero, which for times before 1970 would pick the wrong day or
// millisecond: -1 / 10 is 0, while this gives -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The stores' opening hours within the generated range, laid end to end:
// an offset into the total opening time maps to an instant.
class OpenHours {
 public:
  OpenHours(int64_t begin_ns, int64_t end_ns) {
    // Starts at the UTC midnight at or before the range and clips each day to it. Ten days ending
    // at 12:30 give 6.5 hours on the first day, nine full days of 14 and 7.5 on the last, 140
    // hours in all.
    for (int64_t day = FloorDiv(begin_ns, kDay) * kDay; day < end_ns; day += kDay) {
      Add(std::max(begin_ns, day + kOpen), std::min(end_ns, day + kClose));
    }
    // A range that misses every opening hour is used whole.
    if (total_ == 0) Add(begin_ns, end_ns);
  }

  int64_t Total() const { return total_; }

  // The instant `offset` nanoseconds of opening time after the start,
  // 0 <= offset < Total().
  int64_t At(int64_t offset) const {
    // Finds the first span that begins after the offset; the one before it holds the instant. The
    // first span has `before` = 0, so an offset of 0 or more has a predecessor. With a first span
    // of 6.5 hours, offset 7 hours lands half an hour into the second day, at 5:30.
    auto it = std::upper_bound(spans_.begin(), spans_.end(), offset,
                               [](int64_t o, const Span& s) { return o < s.before; });
    const Span& s = *(it - 1);
    return s.begin + (offset - s.before);
  }

 private:
  struct Span {
    int64_t begin;
    int64_t before;  // opening time of all earlier spans
  };

  void Add(int64_t begin, int64_t end) {
    // A day lying outside the range after clipping arrives with its end at or before its begin.
    // Dropping it keeps `before` strictly rising, which the search in At relies on.
    if (end <= begin) return;
    spans_.push_back({begin, total_});
    total_ += end - begin;
  }

  std::vector<Span> spans_;
  int64_t total_ = 0;
};

struct AdKind {
  std::string_view name;
  std::string_view playlist;  // empty: shown outside any playlist
  int64_t target_seconds;
};

// An entry's position becomes the ad's Index and the number in its file path, so inserting or
// reordering entries changes both for the ads that move.
constexpr std::array<AdKind, 20> kAds = {{
    {"Свежая выпечка", "Утро", 15},       {"Кофе с собой", "Утро", 10},
    {"Завтрак за 199", "Утро", 15},       {"Каша дня", "Утро", 10},
    {"Скидка на фрукты", "День", 15},     {"Обед со скидкой", "День", 20},
    {"Новые соки", "День", 10},           {"Домашние пельмени", "День", 15},
    {"Ужин на двоих", "Вечер", 20},       {"Сыры Европы", "Вечер", 15},
    {"Пицца из печи", "Вечер", 15},       {"Десерт к чаю", "Вечер", 10},
    {"Карта покупателя", "Акции", 30},    {"Два по цене одного", "Акции", 15},
    {"Баллы за покупки", "Акции", 20},    {"Неделя скидок", "Акции", 30},
    {"Товары для дома", "Сезонное", 20},  {"Всё для дачи", "Сезонное", 20},
    {"Правила самообслуживания", "", 30}, {"Оплата по QR-коду", "", 15},
}};

struct InterventionKind {
  db::InterventionType type;
  uint32_t weight;
  std::array<std::string_view, 3> messages;  // empty entries: no message
};

// The weights add up to 100 and can be read as percentages. A message slot is drawn with equal
// chance, so a kind with one text and two empty slots carries its text about one time in three.
constexpr std::array<InterventionKind, 7> kInterventions = {{
    {0, 15, {"Подтвердите действие", "Требуется подтверждение", ""}},
    {1, 35, {"Неверный вес товара", "Посторонний предмет в зоне упаковки", "Товар снят с весов"}},
    {2, 15, {"Подтвердите возраст покупателя", "Требуется проверка товара", ""}},
    {3, 10, {"Покупатель вызвал помощь", "", ""}},
    {4, 5, {"", "", ""}},
    {5, 15, {"Сторно позиции", "Удаление товара из чека", ""}},
    {6, 5, {"Отмена чека", "", ""}},
}};

constexpr int64_t kProducts = 2000;

// Products below kProducts give numbers of at most 15934810, far under the modulus, so different
// products get different codes.
std::string Barcode(int64_t product) {
  // EAN-13 of the form 46xxxxxxxxxxC with a valid check digit.
  std::string code = fmt::format("46{:010d}", (product * 7919 + 104729) % 10000000000);
  int sum = 0;
  for (size_t i = 0; i < code.size(); ++i) sum += (code[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer % 10 turns a 10 into 0 when the sum is a multiple of ten. Product 0 gives
  // 460000104729, whose weighted sum is 11 + 3 × 22 = 77, so the check digit is 3.
  code.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return code;
}

// Generates the records of one terminal.
class TerminalRun {
 public:
  // Random generator, sink and hours are kept by reference and must outlive the run.
  TerminalRun(Rng* rng, Sink* sink, const OpenHours& hours, int64_t cashid, int64_t budget)
      : rng_(*rng), sink_(*sink), hours_(hours), cashid_(cashid), budget_(budget) {}

  common::Error Run() {
    // A visit sends at least one record, since it either fills the budget with ads or ends with a
    // session, so the loop terminates.
    while (emitted_ < budget_) {
      if (auto err = Visit()) return err;
    }
    return {};
  }

 private:
  // A whole number of milliseconds between lo and hi, mostly near the middle.
  Duration Ms(int64_t lo_ms, int64_t hi_ms) { return rng_.Around(lo_ms, hi_ms) * kMillisecond; }

  bool Full() const { return emitted_ >= budget_; }

  // Rounds to whole milliseconds and keeps this terminal's times increasing.
  int64_t Next(int64_t ns) {
    ns = FloorDiv(ns, kMillisecond) * kMillisecond;
    // If the last time was 10:00:00.005 and .003 is asked for, the result is .006. Times that pass
    // through here are therefore unique within the terminal, even when visits are packed so
    // tightly that their slots overlap.
    cursor_ = std::max(ns, cursor_ + kMillisecond);
    return cursor_;
  }

  common::Error Visit() {
    const int64_t ads = rng_.Between(0, 3);
    const int64_t items = 1 + rng_.Around(0, 12);
    // Of 1000 visits about 750 need no help, 200 need it once and 50 twice.
    const int64_t helps = static_cast<int64_t>(rng_.Pick({750, 200, 50}));
    const int64_t planned = ads + items + helps + 2;  // + session + receipt

    // The visit's slot in the opening hours is proportional to its share of
    // the terminal's records; it starts somewhere in the first half. The
    // last few minutes stay free, so that the last visit ends in time.
    const int64_t usable = hours_.Total() - std::min(kLongestVisit, hours_.Total() / 2);
    // Multiplying first keeps the precision, and the product of nanoseconds and a record count can
    // exceed 64 bits, hence Wide. With 140 usable hours and 350 of 700 records sent, the slot
    // begins 70 hours in.
    const int64_t slot = static_cast<int64_t>(static_cast<Wide>(usable) * emitted_ / budget_);
    const int64_t width = static_cast<int64_t>(static_cast<Wide>(usable) * planned / budget_);
    // A visit planning 10 of 700 records has a width of 2 hours and starts within the first. The +
    // 1 keeps the argument of Below above zero, and the cap at usable - 1 keeps the offset within
    // what At accepts.
    int64_t t = Next(hours_.At(std::min<int64_t>(
        slot + static_cast<int64_t>(rng_.Below(static_cast<uint64_t>(width / 2) + 1)),
        usable - 1)));

    for (int64_t i = 0; i < ads && !Full(); ++i) {
      if (auto err = ShowAd(&t)) return err;
    }
    // The ads may have used up the budget; the visit then ends without a session.
    if (Full()) return {};

    db::Session session;
    session.Cashid = cashid_;
    session.Begin = Time::FromUnixNanos(Next(t + Ms(1000, 20000)));
    const bool abandoned = rng_.Chance(30);

    // Items, then the attendant's interventions at some of them.
    int64_t at = Ns(session.Begin) + Ms(3000, 15000);
    std::vector<int64_t> item_times;
    db::Document doc;
    doc.Cashid = cashid_;
    // Keeps one record in reserve for the session. With a budget of 10 and 9 sent, 10 < 10 is
    // false, so items, interventions and receipt are skipped and the session takes the last place.
    for (int64_t i = 0; i < items && emitted_ + 1 < budget_; ++i) {
      at = Next(at);
      item_times.push_back(at);
      db::Position pos = Item(at);
      // The next item can start once this one is weighed, added and placed, plus a pause of 1 to
      // 10 seconds.
      at += pos.DurationWeighting + pos.DurationAdding + pos.DurationPlaced + Ms(1000, 10000);
      doc.Sum += static_cast<uint64_t>(rng_.Around(3000, 150000));
      if (auto err = Emit(&Sink::Position, pos)) return err;
    }
    bool help = false;
    // The budget can leave a visit without items, and then there is nothing to attach an
    // intervention to.
    for (int64_t i = 0; i < helps && emitted_ + 1 < budget_ && !item_times.empty(); ++i) {
      db::Intervention in = Step(item_times[rng_.Below(item_times.size())]);
      // Type 3 is the customer's call for help in kInterventions; it sets the flag on the receipt.
      help = help || in.Type == 3;
      doc.DurationAccessTest += in.DurationAccessTest;
      doc.DurationAttendantMode += in.DurationAttendantMode;
      if (auto err = Emit(&Sink::Intervention, in)) return err;
    }

    // The receipt closes the session.
    doc.DurationForming = std::max<int64_t>(at - Ns(session.Begin), 0);
    doc.DurationPayment = abandoned ? 0 : Ms(5000, 40000);
    doc.DurationProcessing = abandoned ? 0 : Ms(500, 5000);
    doc.Duration = doc.DurationForming + doc.DurationPayment + doc.DurationProcessing;
    // The receipt is dated at its completion: a session begun at 10:00:00 with 60 s forming, 20 s
    // payment and 2 s processing gives 10:01:22.
    doc.Date = Time::FromUnixNanos(Next(Ns(session.Begin) + doc.Duration));
    doc.Positions = item_times.size();
    doc.Help = help;
    doc.Cashier = rng_.Chance(20);
    doc.Bags = static_cast<uint64_t>(rng_.Pick({500, 350, 150}));
    doc.ClientCard = rng_.Chance(400);
    doc.Closed = !abandoned;
    if (!abandoned) Pay(&doc);
    // With one place left the receipt is dropped but the session still goes out, its end computed
    // from the unsent receipt's date.
    if (emitted_ + 1 < budget_) {
      if (auto err = Emit(&Sink::Document, doc)) return err;
    }

    session.End = Time::FromUnixNanos(Next(Ns(doc.Date) + Ms(1000, 10000)));
    t = Ns(session.End);
    return Emit(&Sink::Session, session);
  }

  common::Error ShowAd(int64_t* t) {
    const AdKind& kind = kAds[rng_.Below(kAds.size())];
    db::Ad ad;
    ad.Cashid = cashid_;
    ad.Date = Time::FromUnixNanos(Next(*t));
    ad.TargetDuration = kind.target_seconds * kSecond;
    // Most showings run to their end; some are cut short by a customer.
    ad.Duration = rng_.Chance(40)    ? 0
                  : rng_.Chance(150) ? Ms(1, kind.target_seconds * 1000)
                                     : ad.TargetDuration;
    ad.Name = kind.name;
    // The distance from the start of the table is the entry's index, so entry 3 plays ad03.mp4.
    ad.Path = fmt::format("/media/ads/ad{:02d}.mp4", &kind - kAds.data());
    ad.Index = &kind - kAds.data();
    ad.ScreenIndex = rng_.Chance(100) ? 1 : 0;
    ad.PlaylistName = kind.playlist;
    *t = Ns(ad.Date) + ad.Duration + Ms(0, 2000);
    return Emit(&Sink::Ad, ad);
  }

  // Expects a time that has already passed through Next, and stores it unchanged.
  db::Position Item(int64_t at) {
    const int64_t product = static_cast<int64_t>(rng_.Below(kProducts));
    db::Position pos;
    pos.Cashid = cashid_;
    pos.Date = Time::FromUnixNanos(at);
    pos.InCashier = rng_.Chance(20);
    pos.InEdit = rng_.Chance(10);
    pos.Barcode = Barcode(product);
    // Depends on the product number alone, like the age limit below, so a barcode has the same
    // traits wherever it appears. Product 350 is divisible by 7 and by 50 and is both sold by
    // weight and limited to 18.
    pos.Fractional = product % 7 == 0;  // goods sold by weight
    // The draw happens just for goods sold by weight because && stops early, so the number of
    // draws varies with the product.
    pos.FromScales = pos.Fractional && rng_.Chance(900);
    pos.MinAge = product % 50 == 0 ? 18 : 0;
    pos.VisualVerify = pos.MinAge > 0 || rng_.Chance(10);
    pos.BypassWeightControl = rng_.Chance(15);
    pos.FuzzyWeight = rng_.Chance(40);
    pos.LowWeight = rng_.Chance(20);
    pos.WrongWeight = rng_.Chance(25);
    pos.NotFound = rng_.Chance(8);
    pos.DurationWeighting = pos.FromScales ? Ms(1000, 6000) : 0;
    pos.DurationAdding = Ms(500, 4000);
    pos.DurationPlaced = rng_.Chance(50) ? 0 : Ms(300, 3000);
    return pos;
  }

  db::Intervention Step(int64_t at) {
    // The index drawn here selects the table entry. The weights are listed one by one, so a kind
    // added to the table has to be added here as well.
    size_t kind =
        rng_.Pick({kInterventions[0].weight, kInterventions[1].weight, kInterventions[2].weight,
                   kInterventions[3].weight, kInterventions[4].weight, kInterventions[5].weight,
                   kInterventions[6].weight});
    const InterventionKind& chosen = kInterventions[kind];
    db::Intervention in;
    in.Cashid = cashid_;
    // Does not go through Next, so these dates can run backwards and do not hold up the records
    // that follow.
    in.Date = Time::FromUnixNanos(at + Ms(100, 2000));
    in.Type = chosen.type;
    in.DurationAccessTest = rng_.Chance(300) ? Ms(1000, 10000) : 0;
    in.DurationAttendantMode = Ms(3000, 60000);
    in.CheckStatus = rng_.Chance(850) ? 1 : 2;
    in.Message = chosen.messages[rng_.Below(chosen.messages.size())];
    return in;
  }

  void Pay(db::Document* doc) {
    const size_t how = rng_.Pick({200, 700, 50, 50});
    // Draws 0 to 2 become a single payment of type 1 to 3 for the whole sum; draw 3 splits it.
    if (how < 3) {
      doc->Payments.push_back({0, 0, 1, static_cast<db::PaymentType>(how + 1), doc->Sum});
      return;
    }
    // Part with bonus points, the rest by card.
    const uint64_t bonus = doc->Sum / 10;
    doc->Payments.push_back({0, 0, 1, 3, bonus});
    // Subtracting puts the rounding remainder here, so the parts add up exactly: a sum of 12345
    // splits into 1234 and 11111.
    doc->Payments.push_back({0, 0, 2, 2, doc->Sum - bonus});
  }

  template <class Record>
  common::Error Emit(common::Error (Sink::*method)(const Record&), const Record& r) {
    // Each record has to leave through here, because emitted_ both limits the run and places the
    // next visit in time.
    ++emitted_;
    return (sink_.*method)(r);
  }

  Rng& rng_;
  Sink& sink_;
  const OpenHours& hours_;
  const int64_t cashid_;
  const int64_t budget_;
  int64_t emitted_ = 0;
  int64_t cursor_ = INT64_MIN / 2;
};

}  // namespace

common::Error Validate(const Options& o) {
  constexpr int64_t kMaxTerminals = 1 << 24;  // addresses 10.x.y.z
  if (o.records < 0)
    return common::Error::New("records: число записей не может быть отрицательным");
  if (o.terminals < 1 || o.terminals > kMaxTerminals) {
    return common::Error::New(
        fmt::format("terminals: число касс должно быть от 1 до {}", kMaxTerminals));
  }
  if (o.unregistered < 0 || o.unregistered > o.terminals) {
    return common::Error::New("unregistered: должно быть от 0 до числа касс");
  }
  const int64_t registered = o.terminals - o.unregistered;
  // Terminals are dealt to stores in turn, so this bound gives each store a registered one. With
  // none registered the upper bound does not apply.
  if (o.stores < 1 || (registered > 0 && o.stores > registered)) {
    return common::Error::New(
        "stores: число магазинов должно быть от 1 до числа зарегистрированных касс");
  }
  if (o.days < 1 || o.days > 36500)
    return common::Error::New("days: число дней должно быть от 1 до 36500");
  // Ranges must lie within the nanosecond clock, 1678 to 2262.
  const Time lowest{-9000000000 + o.days * 86400, 0, 0};
  const Time highest{9000000000, 0, 0};
  if (o.end < lowest || highest < o.end) {
    return common::Error::New("end: диапазон должен лежать между 1678 и 2262 годами");
  }
  return {};
}

// Expects options that Validate accepts, since the store number is a remainder by o.stores.
std::vector<Terminal> Fleet(const Options& o) {
  std::vector<Terminal> fleet;
  fleet.reserve(static_cast<size_t>(o.terminals));
  const int64_t registered = o.terminals - o.unregistered;
  std::vector<int64_t> per_store(static_cast<size_t>(o.stores), 0);
  for (int64_t i = 0; i < o.terminals; ++i) {
    Terminal t;
    t.id = i + 1;
    t.registered = i < registered;
    const int64_t store = i % o.stores;
    t.store = fmt::format("Магазин {}", store + 1);
    // Numbers run per store: with 3 stores, id 4 returns to the first store and becomes its second
    // terminal.
    t.name = fmt::format("Касса {}", ++per_store[static_cast<size_t>(store)]);
    // Splits the id into bytes: 70000 is 1 × 65536 + 17 × 256 + 112 and gives 10.1.17.112.
    t.address = fmt::format("10.{}.{}.{}", (t.id >> 16) & 255, (t.id >> 8) & 255, t.id & 255);
    fleet.push_back(std::move(t));
  }
  return fleet;
}

common::Error Generate(const Options& o, Sink* sink) {
  // Has to come first, since the conversion to nanoseconds and the divisions below rely on checked
  // ranges.
  if (auto err = Validate(o)) return err;
  const int64_t end = Ns(o.end);
  const OpenHours hours(end - o.days * kDay, end);
  Rng rng(o.seed);
  for (int64_t i = 0; i < o.terminals; ++i) {
    // The first terminals take the remainder, one record each: 10 records over 4 terminals are
    // shared as 3, 3, 2, 2.
    const int64_t budget = o.records / o.terminals + (i < o.records % o.terminals ? 1 : 0);
    if (budget == 0) continue;
    TerminalRun run(&rng, sink, hours, i + 1, budget);
    // An error from the sink ends the whole generation at once; records already handed over stay
    // with the sink.
    if (auto err = run.Run()) return err;
  }
  return {};
}

}  // namespace dbgen
