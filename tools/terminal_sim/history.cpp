/*
 * Computes a terminal's records on demand instead of storing them. After works out which session
 * to start from and reads sessions through VisitAt, which answers from a small ring cache or has
 * Generate build the session; Through calls After repeatedly. A session's random values come from
 * an Rng seeded by seed, terminal and session number, so one that has left the cache is rebuilt
 * identically. The sequence of draws is therefore part of the result: an added, removed or moved
 * draw changes the values drawn after it in that session.
 */
#include "history.h"

#include <algorithm>
#include <string>

#include "stats/wire.h"

namespace sim {
namespace {

using common::kMillisecond;
using common::kSecond;

// SplitMix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The state only steps by a constant, and the lines below scramble a copy of it; unsigned
    // overflow wraps, as the algorithm expects.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int64_t Between(int64_t lo, int64_t hi) {
    // Needs lo <= hi, since hi = lo - 1 would make the divisor zero. One draw is used even when lo
    // equals hi.
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // True with probability per_mille / 1000.
  bool Chance(int per_mille) { return Between(0, 999) < per_mille; }
  template <class T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Between(0, N - 1)];
  }

 private:
  uint64_t state_;
};

// Only a is multiplied, so the arguments aren't interchangeable: a terminal number and a seed that
// swap values still give different streams in general.
uint64_t Mix(uint64_t a, uint64_t b) { return Rng(a * 0x2545f4914f6cdd1dull ^ b).Next(); }

struct Product {
  std::string barcode;
  uint32_t price;  // kopecks
  bool weighed;
  uint32_t min_age;
};

std::string Ean13(Rng& rng) {
  std::string code = "46";
  for (int i = 0; i < 10; ++i) code += static_cast<char>('0' + rng.Between(0, 9));
  // The check digit weights the digits 1, 3, 1, 3, ... from the left. For 460000000000 the sum is
  // 4 + 3 * 6 = 22, so the digit is 10 - 2 = 8; the outer % 10 turns a 10 into 0.
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (code[i] - '0') * (i % 2 ? 3 : 1);
  code += static_cast<char>('0' + (10 - sum % 10) % 10);
  return code;
}

constexpr int kProducts = 60;

// Product i of the store's catalogue, the same for every terminal of a seed.
Product ProductAt(uint64_t seed, int64_t i) {
  // The constant stands where the session seeds have the terminal number, which gives products a
  // stream of their own.
  Rng rng(Mix(Mix(seed, 0xca7a1095), static_cast<uint64_t>(i)));
  Product p;
  p.barcode = Ean13(rng);
  p.weighed = rng.Chance(200);
  p.min_age = rng.Chance(80) ? 18 : 0;
  // From 3900 to 250099 kopecks, that is 39.00 to 2500.99 roubles.
  p.price = static_cast<uint32_t>(rng.Between(39, 2500) * 100 + rng.Between(0, 99));
  return p;
}

struct Playlist {
  const char* name;
  const char* ads[4];
};
constexpr Playlist kMorning{"Утро", {"Свежая выпечка", "Кофе с собой", "Каша минутка", "Сок 1 л"}};
constexpr Playlist kDay{"День", {"Скидки недели", "Бизнес-ланч", "Фрукты сезона", "Вода 5 л"}};
constexpr Playlist kEvening{"Вечер", {"Карта лояльности", "Сыры к ужину", "Пицца 2+1", "Десерты"}};

const Playlist& PlaylistAt(int64_t ns) {
  // Hours are counted from the epoch, so the playlists change by UTC. Night hours, 18 to 5, fall
  // through to the evening list.
  int64_t hour = (ns / (3600 * kSecond)) % 24;
  if (hour >= 6 && hour < 12) return kMorning;
  if (hour >= 12 && hour < 18) return kDay;
  return kEvening;
}

struct InterventionKind {
  stats::Intervention::Type type;
  int weight;
  const char* messages[2];
};
// The weights add up to 100, but PickIntervention sums them itself, so they may change freely. The
// order may not: Generate takes entry 1 as the age check. A kind with a single text repeats it,
// because either index can be drawn.
constexpr InterventionKind kInterventions[] = {
    {stats::Intervention::WEIGHT_ERROR, 35, {"Вес товара не совпадает", "Посторонний предмет"}},
    {stats::Intervention::VERIFY, 25, {"Проверка возраста", "Проверка товара"}},
    {stats::Intervention::HELP, 15, {"Покупатель вызвал помощь", "Нужен пакет"}},
    {stats::Intervention::DIALOG, 10, {"Подтвердите действие", "Товар не найден"}},
    {stats::Intervention::STORNO, 10, {"Отмена позиции", "Удаление товара"}},
    {stats::Intervention::CHECK_CANCEL, 3, {"Отмена чека", "Отмена чека"}},
    {stats::Intervention::IDLE, 2, {"Касса простаивает", "Касса простаивает"}},
};

const InterventionKind& PickIntervention(Rng& rng) {
  int total = 0;
  for (const InterventionKind& k : kInterventions) total += k.weight;
  int roll = static_cast<int>(rng.Between(0, total - 1));
  // Walks the table, using up the roll: 62 becomes 27 after the first entry and 2 after the
  // second, and 2 < 15 selects HELP. As roll is below total, the loop always returns.
  for (const InterventionKind& k : kInterventions) {
    if (roll < k.weight) return k;
    roll -= k.weight;
  }
  return kInterventions[0];
}

common::Time At(int64_t ns) { return common::Time::FromUnixNanos(ns); }

void SetTime(int64_t ns, google::protobuf::Timestamp* out) { stats::TimeToProto(At(ns), out); }

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kAd:
      return "ads";
    case Kind::kDocument:
      return "documents";
    case Kind::kIntervention:
      return "interventions";
    case Kind::kPosition:
      return "positions";
    case Kind::kSession:
      return "sessions";
  }
  return "";
}

std::optional<Kind> KindOf(const stats::StatsRequest& request) {
  // Protobuf's case values are field numbers, while Kind's values index arrays, so each case is
  // mapped by name and not cast.
  switch (request.request_case()) {
    case stats::StatsRequest::kAds:
      return Kind::kAd;
    case stats::StatsRequest::kDocuments:
      return Kind::kDocument;
    case stats::StatsRequest::kInterventions:
      return Kind::kIntervention;
    case stats::StatsRequest::kPositions:
      return Kind::kPosition;
    case stats::StatsRequest::kSessions:
      return Kind::kSession;
    case stats::StatsRequest::REQUEST_NOT_SET:
      break;
  }
  return std::nullopt;
}

std::optional<Kind> KindOf(const stats::Stat& stat) {
  switch (stat.stat_case()) {
    case stats::Stat::kAd:
      return Kind::kAd;
    case stats::Stat::kDocument:
      return Kind::kDocument;
    case stats::Stat::kIntervention:
      return Kind::kIntervention;
    case stats::Stat::kPosition:
      return Kind::kPosition;
    case stats::Stat::kSession:
      return Kind::kSession;
    case stats::Stat::STAT_NOT_SET:
      break;
  }
  return std::nullopt;
}

History::History(uint64_t seed, uint64_t terminal, common::Time start)
    : seed_(seed), terminal_(terminal), start_ns_(start.UnixNanos()) {}

int64_t History::BeginOf(int64_t s) const {
  Rng rng(Mix(Mix(seed_, terminal_), static_cast<uint64_t>(s)));
  // The offset is under 90 s and a session lasts at most 200 s, so it ends within 290 s of its 300
  // s slot and never overlaps the next. Session 2, for example, begins 600 to 690 s after the
  // start. Generate calls this for s + 1 too, without having to build that session.
  return start_ns_ + s * kSlot + rng.Between(0, 90 * kSecond - 1);
}

const History::Visit& History::VisitAt(int64_t s) {
  // Unused entries have index -1, which matches no session, as After never goes below 0.
  for (const Visit& v : cache_) {
    if (v.index == s) return v;
  }
  // Replaces the entry that was generated longest ago. The returned reference is good only until a
  // later call reuses that entry.
  Visit& slot = cache_[next_slot_];
  next_slot_ = (next_slot_ + 1) % cache_.size();
  Generate(s, &slot);
  return slot;
}

void History::Generate(int64_t s, Visit* out) const {
  out->index = s;
  // Entries are reused, so the previous session's records have to go first.
  for (std::vector<Record>& list : out->records) list.clear();
  // Appends a record of the given kind and returns its message to fill in. The reference is valid
  // only until the next add of the same kind, which may move the vector's elements.
  auto add = [out](Kind kind, int64_t ns) -> stats::Stat& {
    Record& r = out->records[static_cast<int>(kind)].emplace_back();
    r.time = At(ns);
    return r.stat;
  };

  // BeginOf draws first from the same sequence, so skip that draw here.
  Rng rng(Mix(Mix(seed_, terminal_), static_cast<uint64_t>(s)));
  rng.Next();
  const int64_t begin = BeginOf(s);
  const int64_t length = rng.Between(45 * kSecond, 200 * kSecond);
  const int64_t end = begin + length;
  const int64_t next_begin = BeginOf(s + 1);

  // Positions, spread over the session.
  const int count = static_cast<int>(std::min(rng.Between(1, 5) + rng.Between(0, 3), int64_t{8}));
  // Of the 20 s held back, 8 come before the first position and the rest keep the last one clear
  // of the receipt. With a length of 100 s and 4 positions the step is 20 s, giving about 8, 28,
  // 48 and 68 s. The smallest step, 25 s / 8 = 3.125 s, exceeds the 2 s of jitter, so the times
  // strictly rise.
  const int64_t step = (length - 20 * kSecond) / count;
  uint64_t total = 0;
  bool has_age_item = false;
  std::vector<int64_t> position_times;
  for (int i = 0; i < count; ++i) {
    const Product product = ProductAt(seed_, rng.Between(0, kProducts - 1));
    int64_t at = begin + 8 * kSecond + i * step + rng.Between(0, 2 * kSecond);
    position_times.push_back(at);
    stats::Position* p = add(Kind::kPosition, at).mutable_position();
    SetTime(at, p->mutable_date());
    p->set_in_cashier(rng.Chance(20));
    p->set_in_edit(rng.Chance(30));
    p->set_barcode(product.barcode);
    p->set_fractional(product.weighed);
    p->set_weight_from_scales(product.weighed);
    // For an age-restricted product the || skips the draw, so the values after it come from an
    // earlier point of the sequence. This is still repeatable, because the product was chosen by
    // the same rng.
    p->set_visual_verify(product.min_age > 0 || rng.Chance(20));
    p->set_bypass_weightcontrol(rng.Chance(30));
    p->set_age(product.min_age);
    p->set_fuzzy_weight(rng.Chance(50));
    p->set_low_weight(rng.Chance(30));
    p->set_weight_error(rng.Chance(40));
    p->set_not_found(rng.Chance(10));
    stats::DurationToProto(product.weighed ? rng.Between(2 * kSecond, 6 * kSecond) : 0,
                           p->mutable_duration_weighting());
    stats::DurationToProto(rng.Between(500 * kMillisecond, 3 * kSecond),
                           p->mutable_duration_adding());
    stats::DurationToProto(rng.Between(1 * kSecond, 4 * kSecond), p->mutable_duration_placed());
    uint32_t quantity = product.weighed ? 1 : static_cast<uint32_t>(rng.Between(1, 3));
    // At most 8 * 3 * 250099 = 6002376 kopecks, so the later casts to uint32_t lose nothing.
    total += uint64_t{product.price} * quantity;
    has_age_item = has_age_item || product.min_age > 0;
  }

  // Interventions, between the positions.
  int interventions = rng.Chance(300) ? (rng.Chance(250) ? 2 : 1) : 0;
  // A restricted item forces at least one intervention, and the loop makes the first one the age
  // check.
  if (has_age_item && interventions == 0) interventions = 1;
  bool help = false;
  bool cancelled = false;
  common::Duration access_test = 0;
  common::Duration attendant_mode = 0;
  for (int i = 0; i < interventions; ++i) {
    const InterventionKind& kind =
        (i == 0 && has_age_item) ? kInterventions[1] : PickIntervention(rng);
    // Under a second after a random position, with 2 s more for the second intervention. Even the
    // latest falls before the receipt.
    int64_t at =
        position_times[rng.Between(0, count - 1)] + rng.Between(1, kSecond - 1) + i * 2 * kSecond;
    stats::Intervention* iv = add(Kind::kIntervention, at).mutable_intervention();
    SetTime(at, iv->mutable_date());
    iv->set_type(kind.type);
    common::Duration test = rng.Between(2 * kSecond, 20 * kSecond);
    common::Duration mode = rng.Between(5 * kSecond, 60 * kSecond);
    stats::DurationToProto(test, iv->mutable_duration_access_test());
    stats::DurationToProto(mode, iv->mutable_duration_attendant_mode());
    iv->set_check_status(rng.Chance(800) ? stats::Intervention::FORMING
                                         : stats::Intervention::PAYMENT);
    iv->set_message(kind.messages[rng.Between(0, 1)]);
    access_test += test;
    attendant_mode += mode;
    help = help || kind.type == stats::Intervention::HELP;
    cancelled = cancelled || kind.type == stats::Intervention::CHECK_CANCEL;
  }
  // Two interventions may fall on one moment: keep the times strictly rising.
  std::vector<Record>& ivs = out->records[static_cast<int>(Kind::kIntervention)];
  // Each intervention picks its position at random, so the second may come out earlier than the
  // first.
  std::sort(ivs.begin(), ivs.end(),
            [](const Record& a, const Record& b) { return a.time < b.time; });
  for (size_t i = 1; i < ivs.size(); ++i) {
    if (!(ivs[i - 1].time < ivs[i].time)) {
      // Two records at time 5 become 5 and 6. After returns only records strictly later than the
      // last one, so with equal times Through would lose the second. The message's date is moved
      // along with the record's time.
      ivs[i].time = At(ivs[i - 1].time.UnixNanos() + 1);
      SetTime(ivs[i].time.UnixNanos(), ivs[i].stat.mutable_intervention()->mutable_date());
    }
  }

  // The receipt, shortly before the customer leaves.
  {
    int64_t at = end - rng.Between(1 * kSecond, 4 * kSecond);
    stats::Document* d = add(Kind::kDocument, at).mutable_document();
    SetTime(at, d->mutable_date());
    // A session of 105 s gives 100 s here: 60 s forming and 25 s payment. Multiplying before
    // dividing keeps the integer result exact to the nanosecond.
    common::Duration whole = length - 5 * kSecond;
    stats::DurationToProto(whole, d->mutable_duration());
    stats::DurationToProto(whole * 6 / 10, d->mutable_duration_forming());
    stats::DurationToProto(whole * 25 / 100, d->mutable_duration_payment());
    stats::DurationToProto(rng.Between(1 * kSecond, 3 * kSecond), d->mutable_duration_processing());
    stats::DurationToProto(access_test, d->mutable_duration_access_test());
    stats::DurationToProto(attendant_mode, d->mutable_duration_attendant_mode());
    // A cancelled receipt is never closed, and 3 % of the others stay open as well; these get sum
    // 0 and no payments.
    bool closed = !cancelled && rng.Chance(970);
    d->set_sum(closed ? static_cast<uint32_t>(total) : 0);
    d->set_positions_count(static_cast<uint32_t>(count));
    d->set_help(help);
    d->set_cashier(rng.Chance(20));
    d->set_bags(static_cast<uint32_t>(rng.Between(0, 3)));
    d->set_has_client_card(rng.Chance(400));
    d->set_closed(closed);
    if (rng.Chance(50)) {
      stats::DurationToProto(rng.Between(1 * kSecond, 10 * kSecond),
                             d->mutable_duration_not_acceptable());
    }
    if (closed) {
      uint32_t rest = static_cast<uint32_t>(total);
      if (d->has_client_card() && rng.Chance(300) && rest > 10000) {
        stats::Document::Payment* bonus = d->add_payments();
        bonus->set_type(stats::Document::Payment::BONUS);
        // A tenth is paid in bonuses and the other payment takes what is left, so the payments add
        // up to the sum: 25005 splits into 2500 and 22505.
        bonus->set_sum(rest / 10);
        rest -= rest / 10;
      }
      stats::Document::Payment* pay = d->add_payments();
      // Out of 100 rolls, 72 mean a bank card, 23 cash and 5 a gift card.
      int64_t roll = rng.Between(0, 99);
      pay->set_type(roll < 72   ? stats::Document::Payment::BANKCARD
                    : roll < 95 ? stats::Document::Payment::CASH
                                : stats::Document::Payment::GIFTCARD);
      pay->set_sum(rest);
      pay->set_code(pay->type() == stats::Document::Payment::BANKCARD ? 0 : -1);
    }
  }

  // The session itself.
  {
    stats::Session* session = add(Kind::kSession, begin).mutable_session();
    SetTime(begin, session->mutable_begin());
    SetTime(end, session->mutable_end());
    stats::DurationToProto(length, session->mutable_duration());
  }

  // Adverts on the idle screen until the next customer.
  const Playlist& playlist = PlaylistAt(end);
  // The session ends within 290 s of its slot and this adds less than 6 s, so at least one advert
  // fits before the next session.
  int64_t at = end + 5 * kSecond + rng.Between(0, kSecond - 1);
  int index = static_cast<int>(rng.Between(0, 3));
  for (int shown = 0; shown < 12 && at < next_begin; ++shown) {
    common::Duration target = 15 * kSecond;
    // The last advert is cut to end 1 ns before the next session: with 4 s left it lasts 4 s less
    // 1 ns. The loop condition keeps this from going negative.
    common::Duration duration = std::min(target, next_begin - at - 1);
    stats::Ad* ad = add(Kind::kAd, at).mutable_ad();
    SetTime(at, ad->mutable_date());
    stats::DurationToProto(duration, ad->mutable_duration());
    ad->set_name(playlist.ads[index]);
    ad->set_path(std::string("/media/ads/") + std::to_string(index + 1) + ".mp4");
    ad->set_index(index);
    stats::DurationToProto(target, ad->mutable_target_duration());
    ad->set_screen(rng.Chance(800) ? 0 : 1);
    ad->set_playlist_name(playlist.name);
    index = (index + 1) % 4;
    // Steps by the full target even after a shortened advert, which takes at past next_begin and
    // ends the loop.
    at += target + rng.Between(0, 500 * kMillisecond);
  }
}

std::optional<Record> History::After(Kind kind, common::Time after, common::Time until) {
  const int64_t after_ns = after.UnixNanos();
  const int64_t until_ns = until.UnixNanos();
  // Records of session s lie in [BeginOf(s), BeginOf(s + 1)), and BeginOf(s)
  // lies in slot s, so the search starts one slot before after's.
  int64_t s = after_ns < start_ns_ ? 0 : std::max<int64_t>(0, (after_ns - start_ns_) / kSlot - 1);
  // For a time 700 s after the start the search begins at 700 / 300 - 1 = 1, because session 1's
  // adverts can run into slot 2. Session starts rise by slot, so the loop ends once one lies past
  // until.
  for (;; ++s) {
    // Checked before VisitAt, so a session wholly after until is never generated.
    if (BeginOf(s) > until_ns) return std::nullopt;
    for (const Record& r : VisitAt(s).records[static_cast<int>(kind)]) {
      if (r.time.UnixNanos() <= after_ns) continue;
      // The records of a kind rise in time, so if the first one past after is too late, all later
      // ones are too.
      if (r.time.UnixNanos() > until_ns) return std::nullopt;
      return r;
    }
  }
}

std::vector<Record> History::Through(Kind kind, common::Time until) {
  std::vector<Record> out;
  common::Time after = common::Time::Zero();
  // Each record's time becomes the next exclusive lower bound, which visits every record once
  // because times within a kind never repeat. If until lies before the first session, the result
  // is empty.
  while (std::optional<Record> r = After(kind, after, until)) {
    after = r->time;
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace sim
