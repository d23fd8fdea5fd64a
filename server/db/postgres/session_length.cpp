#include "db/postgres/session_length.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <initializer_list>
#include <string>
#include <strings.h>

namespace db::pg {
namespace {

// Julian day of the Unix epoch in milliseconds, and the largest day the
// date functions take (9999-12-31 23:59:59.999).
constexpr int64_t kEpochJulianMs = 210866760000000;
constexpr int64_t kLastJulianMs = 464269060799999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A date as SQLite's date functions hold it while reading one.
struct Reading {
  int64_t jd = 0;  // Julian day in milliseconds
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0;
  int tz = 0;  // minutes east of UTC
  double seconds = 0;
  bool valid_ymd = false, valid_hms = false, valid_jd = false, valid_tz = false;
  bool raw = false;  // a number out of the Julian range
  bool error = false;
};

// Reads `count` fields of `width` digits each in [min, max], each but the
// last followed by its separator; returns how many were read.
struct DigitField {
  int width, min, max;
  char next;  // 0: nothing required after it
};
int ReadDigits(const char* z, std::initializer_list<DigitField> fields,
               std::initializer_list<int*> out) {
  int count = 0;
  auto target = out.begin();
  for (const DigitField& f : fields) {
    int value = 0;
    for (int n = 0; n < f.width; ++n, ++z) {
      if (!IsDigit(*z)) return count;
      value = value * 10 + (*z - '0');
    }
    if (value < f.min || value > f.max || (f.next != 0 && f.next != *z)) return count;
    **target++ = value;
    ++z;
    ++count;
  }
  return count;
}

// "+HH:MM", "-HH:MM", "Z" or nothing, blanks around; true when it fails.
bool ParseZone(const char* z, Reading* r) {
  while (IsSpace(*z)) ++z;
  r->tz = 0;
  int sign = 0;
  if (*z == '-') {
    sign = -1;
  } else if (*z == '+') {
    sign = 1;
  } else if (*z == 'Z' || *z == 'z') {
    ++z;
  } else {
    return *z != 0;
  }
  if (sign != 0) {
    ++z;
    int hours = 0, minutes = 0;
    if (ReadDigits(z, {{2, 0, 14, ':'}, {2, 0, 59, 0}}, {&hours, &minutes}) != 2) return true;
    z += 5;
    r->tz = sign * (minutes + hours * 60);
  }
  while (IsSpace(*z)) ++z;
  return *z != 0;
}

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.F…", then a zone; true when it fails.
bool ParseClock(const char* z, Reading* r) {
  int h = 0, m = 0, s = 0;
  double fraction = 0.0;
  if (ReadDigits(z, {{2, 0, 24, ':'}, {2, 0, 59, 0}}, {&h, &m}) != 2) return true;
  z += 5;
  if (*z == ':') {
    ++z;
    if (ReadDigits(z, {{2, 0, 59, 0}}, {&s}) != 1) return true;
    z += 2;
    if (*z == '.' && IsDigit(z[1])) {
      double scale = 1.0;
      ++z;
      while (IsDigit(*z)) {
        fraction = fraction * 10.0 + (*z - '0');
        scale *= 10.0;
        ++z;
      }
      fraction /= scale;
    }
  }
  r->valid_jd = false;
  r->raw = false;
  r->valid_hms = true;
  r->hour = h;
  r->minute = m;
  r->seconds = s + fraction;
  if (ParseZone(z, r)) return true;
  r->valid_tz = r->tz != 0;
  return false;
}

void ComputeJulian(Reading* r) {
  if (r->valid_jd) return;
  int y = 2000, m = 1, d = 1;
  if (r->valid_ymd) {
    y = r->year;
    m = r->month;
    d = r->day;
  }
  if (y < -4713 || y > 9999 || r->raw) {
    r->error = true;
    return;
  }
  if (m <= 2) {
    --y;
    m += 12;
  }
  const int a = y / 100;
  const int b = 2 - a + a / 4;
  const int x1 = 36525 * (y + 4716) / 100;
  const int x2 = 306001 * (m + 1) / 10000;
  r->jd = static_cast<int64_t>((x1 + x2 + d + b - 1524.5) * 86400000);
  r->valid_jd = true;
  if (r->valid_hms) {
    r->jd += r->hour * 3600000 + r->minute * 60000 + static_cast<int64_t>(r->seconds * 1000 + 0.5);
    if (r->valid_tz) {
      r->jd -= r->tz * 60000;
      r->valid_ymd = false;
      r->valid_hms = false;
      r->valid_tz = false;
    }
  }
}

// "YYYY-MM-DD" (a leading '-' for years before zero), blanks or 'T', then
// an optional clock; true when it fails.
bool ParseDate(const char* z, Reading* r) {
  const bool negative = *z == '-';
  if (negative) ++z;
  int y = 0, m = 0, d = 0;
  if (ReadDigits(z, {{4, 0, 9999, '-'}, {2, 1, 12, '-'}, {2, 1, 31, 0}}, {&y, &m, &d}) != 3) {
    return true;
  }
  z += 10;
  while (IsSpace(*z) || *z == 'T') ++z;
  if (!ParseClock(z, r)) {
    // the clock is read
  } else if (*z == 0) {
    r->valid_hms = false;
  } else {
    return true;
  }
  r->valid_jd = false;
  r->valid_ymd = true;
  r->year = negative ? -y : y;
  r->month = m;
  r->day = d;
  if (r->valid_tz) ComputeJulian(r);
  return false;
}

// The whole text as a number, as SQLite's text to real conversion takes
// it: blanks around, a sign, digits with an optional point, an optional
// exponent.
std::optional<double> WholeNumber(const char* z) {
  while (IsSpace(*z)) ++z;
  const char* start = z;
  if (*z == '+' || *z == '-') ++z;
  int digits = 0;
  while (IsDigit(*z)) ++z, ++digits;
  if (*z == '.') {
    ++z;
    while (IsDigit(*z)) ++z, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (*z == 'e' || *z == 'E') {
    const char* e = z + 1;
    if (*e == '+' || *e == '-') ++e;
    if (!IsDigit(*e)) return std::nullopt;
    while (IsDigit(*e)) ++e;
    z = e;
  }
  const char* end = z;
  while (IsSpace(*z)) ++z;
  if (*z != 0) return std::nullopt;
  return std::strtod(std::string(start, end).c_str(), nullptr);
}

// The reading of a text as strftime takes its date; none where it gives
// NULL.
std::optional<Reading> Read(const std::string& text) {
  const char* z = text.c_str();
  Reading r;
  const bool dated = !ParseDate(z, &r) || !ParseClock(z, &r);
  if (dated) {
    // A date, a clock or both, read into r.
  } else if (strcasecmp(z, "now") == 0) {
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    r.jd = now_ms + kEpochJulianMs;
    r.valid_jd = true;
  } else if (std::optional<double> number = WholeNumber(z)) {
    // A Julian day number.
    r.seconds = *number;
    r.raw = true;
    if (*number >= 0.0 && *number < 5373484.5) {
      r.jd = static_cast<int64_t>(*number * 86400000.0 + 0.5);
      r.valid_jd = true;
    }
  } else {
    return std::nullopt;
  }
  ComputeJulian(&r);
  if (r.error || r.jd < 0 || r.jd > kLastJulianMs) return std::nullopt;
  if (!r.valid_hms) {
    int s = static_cast<int>((r.jd + 43200000) % 86400000);
    r.seconds = s / 1000.0;
    s = static_cast<int>(r.seconds);
    r.seconds -= s;
    r.hour = s / 3600;
    s -= r.hour * 3600;
    r.minute = s / 60;
    r.seconds += s - r.minute * 60;
    r.valid_hms = true;
  }
  return r;
}

// The value of strftime('%f') read back as a number: the seconds printed
// by SQLite's "%06.3f" (its own rounding, in long double, on at most 16
// significant digits) and the printed text converted as SQLite converts
// text to a real.
double PrintedSeconds(double seconds) {
  using Long = long double;
  Long value = seconds > 59.999 ? 59.999 : seconds;
  int precision = 3;
  Long rounder = 5.0e-04;
  {
    const double rx = static_cast<double>(value);
    uint64_t bits;
    std::memcpy(&bits, &rx, sizeof bits);
    const int ex = -1023 + static_cast<int>((bits >> 52) & 0x7ff);
    if (precision + ex / 3 < 15) rounder += value * 3e-16;
    value += rounder;
  }
  int exp = 0;
  if (value > 0.0) {
    Long scale = 1.0;
    while (value >= 1e10 * scale && exp <= 350) scale *= 1e10, exp += 10;
    while (value >= 10.0 * scale && exp <= 350) scale *= 10.0, exp++;
    value /= scale;
    while (value < 1e-8) value *= 1.0e8, exp -= 8;
    while (value < 1.0) value *= 10.0, exp--;
  }
  int significant = 16;
  auto digit = [&]() -> int {
    if (significant <= 0) return 0;
    --significant;
    const int d = static_cast<int>(value);
    value = (value - d) * 10.0;
    return d;
  };
  int64_t mantissa = 0;
  int e2 = exp;
  if (e2 >= 0) {
    for (; e2 >= 0; e2--) mantissa = mantissa * 10 + digit();
  }
  for (e2++; e2 < 0; precision--, e2++) mantissa *= 10;
  while (precision-- > 0) mantissa = mantissa * 10 + digit();
  // The text's digits over 10^3, trailing zeros dropped first.
  int decimals = 3;
  while (decimals > 0 && mantissa != 0 && mantissa % 10 == 0) mantissa /= 10, --decimals;
  if (mantissa == 0 || decimals == 0) return static_cast<double>(mantissa);
  Long scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  return static_cast<double>(static_cast<Long>(mantissa) / scale);
}

// (strftime('%s',t) - strftime('%S',t) + strftime('%f',t)), as the view's
// arithmetic gives it.
std::optional<double> ViewSeconds(std::string_view text) {
  // SQLite's date functions read the text up to its first NUL.
  std::string z(text.substr(0, std::min(text.size(), text.find('\0'))));
  std::optional<Reading> r = Read(z);
  if (!r) return std::nullopt;
  const int64_t unix_seconds = r->jd / 1000 - kEpochJulianMs / 1000;
  const int64_t whole = static_cast<int>(r->seconds);
  return static_cast<double>(unix_seconds - whole) + PrintedSeconds(r->seconds);
}

// SQLite's conversion of a real to an integer: toward zero, saturated.
int64_t ToInteger(double r) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (r <= static_cast<double>(kMin)) return kMin;
  if (r >= static_cast<double>(kMax)) return kMax;
  return static_cast<int64_t>(r);
}

}  // namespace

std::optional<common::Duration> SessionLength(std::string_view begin, std::string_view end) {
  const std::optional<double> b = ViewSeconds(begin);
  const std::optional<double> e = ViewSeconds(end);
  if (!b || !e) return std::nullopt;
  const int64_t ms = ToInteger(*e * 1000 - *b * 1000);
  // An integer product that overflows becomes a real, which the reader
  // saturates.
  int64_t ns = 0;
  if (__builtin_mul_overflow(ms, int64_t{1000000}, &ns)) {
    return ToInteger(static_cast<double>(ms) * 1000000.0);
  }
  return ns;
}

}  // namespace db::pg
