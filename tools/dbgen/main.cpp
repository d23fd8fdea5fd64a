// scostat-dbgen: writes a database file of generated records for demos,
// browser tests and benchmarks.
//
//   scostat-dbgen (--out FILE | --database-url URL) [--records N] [--terminals N] [--stores N]
//                 [--days N] [--seed N] [--end RFC3339] [--unregistered N]
//
// Exit status: 0 written, 1 failed, 2 bad command line.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/parse.h"
#include "common/time.h"
#include "db/postgres/pq.h"
#include "dbgen/generator.h"
#include "dbgen/writer.h"

namespace {

// Printed to stdout by --help and to stderr after a bad command line. The defaults quoted here
// repeat the initial values in Options by hand, so changing one there means editing this text as
// well.
constexpr const char* kUsage =
    "Использование: scostat-dbgen (--out ФАЙЛ | --database-url URL) [параметры]\n"
    "Создаёт базу данных со сгенерированными записями касс.\n"
    "  --out ФАЙЛ          новый файл базы данных (не должен существовать)\n"
    "  --database-url URL  вместо файла пустая база PostgreSQL (postgresql://...)\n"
    "  --records N         число записей всего (по умолчанию 100000)\n"
    "  --terminals N       число касс (по умолчанию 50)\n"
    "  --stores N          число магазинов (по умолчанию 5)\n"
    "  --days N            число дней до конца диапазона (по умолчанию 30)\n"
    "  --seed N            начальное значение генератора (по умолчанию 1)\n"
    "  --end ВРЕМЯ         конец диапазона в RFC 3339 (по умолчанию сейчас);\n"
    "                      одинаковые параметры с --seed и --end дают одинаковый файл\n"
    "  --unregistered N    сколько последних касс не вносить в справочник (по умолчанию 0)\n";

// Parses through a signed 64-bit integer whatever T is. For an unsigned field a negative value is
// refused instead of wrapping: --seed -1 would otherwise become 18446744073709551615. The largest
// seed accepted is therefore 9223372036854775807. On failure *out keeps its old value. Only the
// form of the number is judged here; its range is left to Validate.
template <class T>
bool ParseNumber(std::string_view text, T* out) {
  const std::optional<int64_t> value = common::ParseInt64(text);
  if (!value || (std::is_unsigned_v<T> && *value < 0)) return false;
  *out = static_cast<T>(*value);
  return true;
}

// Returns the exit status so that main can report a problem and leave in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "%s\n%s", problem.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  dbgen::Options options;
  // Set before the flags are read so that --end can replace it. Without --end the range moves with
  // the clock, and two runs with the same seed give different dates.
  options.end = common::Time::Now();
  std::string out;
  std::string url;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    // Tested before a value is looked for, since help is the one flag that takes none.
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::string_view value;
    // Both "--days=7" and "--days 7" are accepted. The split is at the first '=', so a value that
    // holds further '=' signs, as a connection URL may, stays whole.
    if (const size_t eq = flag.find('='); eq != std::string_view::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    } else if (i + 1 < argc) {
      // The next argument is consumed as the value whatever it looks like, so "-5" reaches the
      // number parser and is not mistaken for a flag.
      value = argv[++i];
    } else {
      return Usage(fmt::format("нет значения для {}", flag));
    }
    // Turns false when a known flag has an unusable value; an unknown flag returns by itself
    // below. A flag given twice keeps its last value.
    bool ok = true;
    if (flag == "--out") {
      out = value;
      ok = !out.empty();
    } else if (flag == "--database-url") {
      url = value;
      ok = !url.empty();
    } else if (flag == "--records") {
      ok = ParseNumber(value, &options.records);
    } else if (flag == "--terminals") {
      ok = ParseNumber(value, &options.terminals);
    } else if (flag == "--stores") {
      ok = ParseNumber(value, &options.stores);
    } else if (flag == "--days") {
      ok = ParseNumber(value, &options.days);
    } else if (flag == "--seed") {
      ok = ParseNumber(value, &options.seed);
    } else if (flag == "--unregistered") {
      ok = ParseNumber(value, &options.unregistered);
    } else if (flag == "--end") {
      const auto end = common::ParseRfc3339(value);
      ok = end.has_value();
      if (ok) options.end = *end;
    } else {
      return Usage(fmt::format("неизвестный параметр {}", flag));
    }
    if (!ok) return Usage(fmt::format("неверное значение {} для {}", value, flag));
  }
  // The two sides are equal both when neither target is given and when both are, so one test
  // covers the two mistakes.
  if (out.empty() == url.empty()) return Usage("нужен один из параметров --out и --database-url");
  // Checked here, before any output is opened, so that an option out of range ends with status 2
  // as a usage problem and not with status 1 as a failed write.
  if (auto err = dbgen::Validate(options)) return Usage(err.Message());

  // A monotonic clock, so adjusting the system time during a long run cannot distort the elapsed
  // seconds.
  const auto started = std::chrono::steady_clock::now();
  dbgen::Counts counts;
  const common::Error err = url.empty() ? dbgen::WriteDatabase(out, options, &counts)
                                        : dbgen::WritePostgres(url, options, &counts);
  if (err) {
    std::fprintf(stderr, "scostat-dbgen: %s\n", err.Message().c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The casts are needed because %lld expects long long while int64_t is plain long on some
  // platforms. The temporary strings behind the c_str() calls live until the whole printf call
  // ends. The URL goes through RedactedUrl first, since a connection URL can carry a password.
  std::printf(
      "%s: %lld записей (реклама %lld, чеки %lld с %lld оплатами, вмешательства %lld, позиции "
      "%lld, сессии %lld), %lld касс в %lld магазинах, %lld дн. до %s, за %.1f с\n",
      url.empty() ? out.c_str() : db::pg::RedactedUrl(url).c_str(),
      static_cast<long long>(counts.Records()), static_cast<long long>(counts.ads),
      static_cast<long long>(counts.documents), static_cast<long long>(counts.payments),
      static_cast<long long>(counts.interventions), static_cast<long long>(counts.positions),
      static_cast<long long>(counts.sessions), static_cast<long long>(options.terminals),
      static_cast<long long>(options.stores), static_cast<long long>(options.days),
      common::FormatRfc3339(options.end).c_str(), seconds);
  return 0;
}
