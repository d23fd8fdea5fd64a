/*
 * Converts between instants, calendar fields and text, and does the arithmetic on instants and
 * durations. Formatting adds the offset to the seconds, splits the sum into calendar fields and
 * appends them to a string. Parsing goes the other way: a Reader fills a Fields, and Build checks
 * the ranges and subtracts the offset. Divisions that can meet negative counts round down, so
 * nanos stays within 0 to 999999999 before 1970 too.
 */
#include "common/time.h"

#include <ctime>
#include <limits>

namespace common {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1000000000;

// Rounds towards minus infinity where '/' rounds towards zero. One second before the epoch is day
// FloorDiv(-1, 86400) = -1, and FloorMod gives second 86399 of that day.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must already be within 1 to 12, since it indexes the table.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before. For 2024-02-29 y becomes 2023 and doy is (153 * 11 + 2) / 5 + 28 = 365.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                    // [0, 399]
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // An era is 400 years of 146097 days. The constant moves day 0 from 0000-03-01 to 1970-01-01 and
  // must match the one in CivilFromSeconds.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// The calendar reading of a count of seconds since 1970-01-01 00:00:00.
Civil CivilFromSeconds(int64_t s) {
  const int64_t days = FloorDiv(s, kSecondsPerDay);
  const int64_t sod = FloorMod(s, kSecondsPerDay);
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, doe = 146096, this
  // is (146096 - 100 + 4 - 1) / 365 = 399; then doy is 365, mp is 11 and the date is February 29.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the following calendar year, undoing the shift to March.
  return Civil{yoe + era * 400 + (month <= 2),
               month,
               day,
               static_cast<int>(sod / 3600),
               static_cast<int>(sod / 60 % 60),
               static_cast<int>(sod % 60)};
}

// Pads with zeros to at least width digits; the sign is not counted and longer numbers are not
// cut, so year 33658 keeps its five digits.
void AppendNumber(std::string* out, int64_t v, int width) {
  if (v < 0) {
    out->push_back('-');
    v = -v;
  }
  char buf[24];
  int n = 0;
  // The digits come out lowest first and are copied back in reverse. The body runs at least once,
  // so 0 still gives a digit.
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out->push_back('0');
  while (n > 0) out->push_back(buf[--n]);
}

// ".25" for 250000000 ns; nothing for a whole second.
void AppendFraction(std::string* out, int32_t nanos) {
  if (nanos == 0) return;
  char digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  // Stops at the latest on the first digit, because nanos is known to be nonzero here.
  int n = 9;
  while (digits[n - 1] == '0') --n;
  out->push_back('.');
  out->append(digits, n);
}

// "2024-05-01<sep>10:00:00.25" in the time's own offset.
void AppendDateTime(std::string* out, const Time& t, char sep) {
  const Civil c = CivilFromSeconds(t.seconds + t.offset);
  AppendNumber(out, c.year, 4);
  out->push_back('-');
  AppendNumber(out, c.month, 2);
  out->push_back('-');
  AppendNumber(out, c.day, 2);
  out->push_back(sep);
  AppendNumber(out, c.hour, 2);
  out->push_back(':');
  AppendNumber(out, c.minute, 2);
  out->push_back(':');
  AppendNumber(out, c.second, 2);
  AppendFraction(out, t.nanos);
}

// "+03:00" with a colon, "+0300" without; seconds of the offset are dropped.
void AppendOffset(std::string* out, int32_t offset, bool colon) {
  // The sign comes from the whole offset: for -1800 the hour part is 0 and could not carry it, yet
  // the text must be "-00:30".
  out->push_back(offset < 0 ? '-' : '+');
  const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  AppendNumber(out, minutes / 60, 2);
  if (colon) out->push_back(':');
  AppendNumber(out, minutes % 60, 2);
}

// A forward reader over the text being parsed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  // The '\0' at the end lets callers compare a character without checking the bounds first.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  bool Skip(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Exactly n decimal digits.
  bool Number(int n, int* out) {
    // On failure neither the position nor *out changes.
    if (text_.size() - pos_ < static_cast<size_t>(n)) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    *out = v;
    return true;
  }

  // One or more digits after the decimal point; digits past the ninth are
  // dropped (truncated).
  bool Fraction(int32_t* nanos) {
    int32_t v = 0;
    int n = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      // Nine digits at most reach v, so it stays below 10^9 and fits 32 bits.
      if (n < 9) v = v * 10 + (Peek() - '0');
      ++n;
      ++pos_;
    }
    if (n == 0) return false;
    // Scales a short fraction to nanoseconds: "25" is multiplied by ten seven times and gives
    // 250000000.
    for (int i = n; i < 9; ++i) v *= 10;
    *nanos = v;
    return true;
  }

  // "+hh:mm" or "-hh:mm" as seconds east of UTC.
  bool Offset(int32_t* out) {
    const char sign = Peek();
    if (sign != '+' && sign != '-') return false;
    ++pos_;
    int h = 0, m = 0;
    // The sign and some digits may already be consumed when this fails, so callers give up instead
    // of trying another form.
    if (!Number(2, &h) || !Skip(':') || !Number(2, &m) || h > 23 || m > 59) return false;
    *out = (sign == '-' ? -1 : 1) * (h * 3600 + m * 60);
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The defaults stand for parts the text leaves out: a date alone reads as midnight at offset 0.
struct Fields {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int32_t offset = 0;
};

bool ReadDate(Reader& r, Fields* f) {
  return r.Number(4, &f->year) && r.Skip('-') && r.Number(2, &f->month) && r.Skip('-') &&
         r.Number(2, &f->day);
}

std::optional<Time> Build(const Fields& f) {
  // The month is tested before DaysInMonth uses it as an index. Second 60 is refused, so leap
  // seconds do not parse.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysInMonth(f.year, f.month) ||
      f.hour > 23 || f.minute > 59 || f.second > 59) {
    return std::nullopt;
  }
  const int64_t local = DaysFromCivil(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 +
                        f.minute * 60 + f.second;
  // The fields are local readings, so 13:00 at +03:00 is stored as the instant 10:00 UTC.
  return Time{local - f.offset, f.nanos, f.offset};
}

}  // namespace

Time Time::FromUnixNanos(int64_t ns) {
  return Time{FloorDiv(ns, kNanosPerSecond), static_cast<int32_t>(FloorMod(ns, kNanosPerSecond)),
              0};
}

Time Time::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time{ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), 0};
}

Time Time::NowLocal() {
  Time t = Now();
  const time_t s = t.seconds;
  tm local;
  // The offset is looked up for this very second, so it follows daylight saving changes; if the
  // lookup fails, it stays 0.
  if (localtime_r(&s, &local) != nullptr) t.offset = static_cast<int32_t>(local.tm_gmtoff);
  return t;
}

int64_t Time::UnixNanos() const {
  int64_t ns = 0;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, nanos, &ns)) {
    return seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return ns;
}

Duration Sub(const Time& b, const Time& a) {
  // The direction is settled by comparing the instants, because an overflowed difference no longer
  // shows its sign.
  const Duration saturated =
      b < a ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  int64_t ds = 0;
  if (__builtin_sub_overflow(b.seconds, a.seconds, &ds)) return saturated;
  int64_t dn = int64_t{b.nanos} - a.nanos;
  // Give both parts the same sign, so that the product overflows only when
  // the whole difference does.
  if (ds > 0 && dn < 0) {
    // 1 s minus 0.999999999 s starts as ds = 1, dn = -999999999 and becomes ds = 0, dn = 1.
    --ds;
    dn += kNanosPerSecond;
  } else if (ds < 0 && dn > 0) {
    // For INT64_MIN nanoseconds against the epoch, -9223372037 s and 145224192 ns become
    // -9223372036 s and -854775808 ns, whose sum just fits; the first product alone would
    // overflow.
    ++ds;
    dn -= kNanosPerSecond;
  }
  int64_t d = 0;
  if (__builtin_mul_overflow(ds, kNanosPerSecond, &d) || __builtin_add_overflow(d, dn, &d)) {
    return saturated;
  }
  return d;
}

Time Add(const Time& t, Duration d) {
  // Both terms lie below 10^9, so the carry is 0 or 1. Adding -0.75 s to a time at .25 takes one
  // second off and adds 250000000 ns, which gives .5.
  const int64_t ns = t.nanos + FloorMod(d, kNanosPerSecond);
  return Time{t.seconds + FloorDiv(d, kNanosPerSecond) + ns / kNanosPerSecond,
              static_cast<int32_t>(ns % kNanosPerSecond), t.offset};
}

std::string FormatLog(const Time& t) {
  std::string out;
  out.reserve(40);
  AppendDateTime(&out, t, ' ');
  out.push_back(' ');
  AppendOffset(&out, t.offset, false);
  out.push_back(' ');
  if (t.offset == 0) {
    out += "UTC";
  } else {
    AppendOffset(&out, t.offset, false);
  }
  return out;
}

std::string FormatRfc3339(const Time& t) {
  std::string out;
  out.reserve(36);
  AppendDateTime(&out, t, 'T');
  if (t.offset == 0) {
    out.push_back('Z');
  } else {
    AppendOffset(&out, t.offset, true);
  }
  return out;
}

std::optional<Time> ParseRfc3339(std::string_view text) {
  Reader r(text);
  Fields f;
  if (!ReadDate(r, &f) || !(r.Skip('T') || r.Skip('t')) || !r.Number(2, &f.hour) || !r.Skip(':') ||
      !r.Number(2, &f.minute) || !r.Skip(':') || !r.Number(2, &f.second)) {
    return std::nullopt;
  }
  // A consumed point must be followed by a digit.
  if (r.Skip('.') && !r.Fraction(&f.nanos)) return std::nullopt;
  if (!(r.Skip('Z') || r.Skip('z') || r.Offset(&f.offset)) || !r.AtEnd()) return std::nullopt;
  return Build(f);
}

std::string FormatDb(const Time& t) {
  std::string out;
  out.reserve(36);
  AppendDateTime(&out, t, ' ');
  AppendOffset(&out, t.offset, true);
  return out;
}

Time ParseDb(std::string_view text) {
  // With the "Z" gone the text has no offset, and the default 0 already means UTC.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  Reader r(text);
  Fields f;
  if (!ReadDate(r, &f)) return Time{};
  if (!r.AtEnd()) {
    if (!(r.Skip(' ') || r.Skip('T')) || !r.Number(2, &f.hour) || !r.Skip(':') ||
        !r.Number(2, &f.minute)) {
      return Time{};
    }
    // Seconds, a fraction and an offset come only together with seconds.
    if (r.Skip(':')) {
      if (!r.Number(2, &f.second)) return Time{};
      if (r.Skip('.') && !r.Fraction(&f.nanos)) return Time{};
      if (!r.AtEnd() && !r.Offset(&f.offset)) return Time{};
    }
    if (!r.AtEnd()) return Time{};
  }
  return Build(f).value_or(Time{});
}

Time FromDbInteger(int64_t value) {
  if (value > 1000000000000 || value < -1000000000000) {
    // Rounding down keeps nanos positive: -1714557600250 ms is -1714557601 s plus 750000000 ns.
    return Time{FloorDiv(value, 1000), static_cast<int32_t>(FloorMod(value, 1000) * 1000000), 0};
  }
  return Time{value, 0, 0};
}

std::string FormatDuration(Duration d) {
  // Built from the right end of the buffer towards the left.
  char buf[32];
  int w = sizeof(buf);
  const bool negative = d < 0;
  // Negated as unsigned, since the magnitude of the minimum, 2^63, does not fit int64_t.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);

  // Writes the fraction digits of v below 10^prec, trailing zeros dropped,
  // and returns v without them.
  auto fraction = [&](uint64_t v, int prec) {
    // Stays false through the trailing zeros. For 1500 with prec 3 the two zeros are skipped, '5'
    // and '.' are written and 1 is returned.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const char digit = static_cast<char>(v % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  auto integer = [&](uint64_t v) {
    do {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
  };

  if (u < static_cast<uint64_t>(kSecond)) {
    if (u == 0) return "0s";
    buf[--w] = 's';
    int prec = 0;
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      prec = 3;
      // The two bytes go in last first because the buffer fills leftwards.
      buf[--w] = '\xb5';  // U+00B5 MICRO SIGN in UTF-8
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    integer(fraction(u, prec));
  } else {
    buf[--w] = 's';
    u = fraction(u, 9);
    integer(u % 60);
    u /= 60;
    // Larger units appear only when reached, but the smaller ones then stay even at zero:
    // "1h0m0s".
    if (u > 0) {
      buf[--w] = 'm';
      integer(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        integer(u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

}  // namespace common
