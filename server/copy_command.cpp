/*
 * Copies a SQLite file into the PostgreSQL database named by DATABASE_URL and reports on standard
 * error. Run checks the arguments and the URL first, then hands CopyFromSqlite a callback that
 * passes each report to the progress bar and keeps the row count for the closing message. The bar
 * must be ended with Done before anything else is printed, or the text would land on the bar's
 * line.
 */
#include "copy_command.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/copy/copy_to_postgres.h"
#include "db/postgres/pq.h"

namespace copy_command {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "Использование: DATABASE_URL=postgresql://... scostat --copy-to-postgres [--from ФАЙЛ]\n"
    "Копирует файл базы данных (по умолчанию store.db) в базу PostgreSQL из DATABASE_URL.\n"
    "Прерванное копирование при повторном запуске продолжается с места остановки.\n";

// Columns a UTF-8 text takes (one per code point).
size_t Columns(std::string_view s) {
  // Bytes of the form 10xxxxxx continue a character and are skipped: "строк" is 10 bytes but
  // counts 5.
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Draws the progress: on a terminal one bar line redrawn in place, a few
// times a second; otherwise a plain line when a table starts or ends and
// every few seconds in between.
class ProgressBar {
 public:
  ProgressBar() : tty_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

  void Show(const db::pg::CopyProgress& p) {
    if (p.table_total == 0) return;
    const Clock::time_point now = Clock::now();
    // A table's first and last reports bypass the time limit below, so short tables are shown too.
    const bool edge = p.table_done == 0 || p.table_done == p.table_total;
    if (!edge && now - shown_ < (tty_ ? std::chrono::milliseconds(100) : std::chrono::seconds(5))) {
      return;
    }
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const long long rate = seconds > 0 ? static_cast<long long>(p.done / seconds) : 0;
    // Rounds down: 999 rows of 1000 give 99, and 100 appears only once all are done.
    const int percent = p.total > 0 ? static_cast<int>(p.done * 100 / p.total) : 100;
    if (!tty_) {
      std::fprintf(stderr, "%s", fmt::format("копирование {}: {} из {} строк; всего {}%, {} строк/с\n",
                                             p.table, p.table_done, p.table_total, percent, rate)
                                     .c_str());
      return;
    }
    // The name is padded to 16 columns so that the bar keeps its length from table to table.
    const std::string tail = fmt::format(" {:3}% {} строк/с {:<16}", percent, rate, p.table);
    const int width = TerminalWidth();
    // The 3 covers two brackets and one free column at the edge. With 80 columns, a rate of 1200
    // and a name within 16, the tail takes 35, leaving a bar of 42; half done fills 21.
    const int bar = std::max(10, width - static_cast<int>(Columns(tail)) - 3);
    // Relies on done not exceeding total: a negative remainder would turn into a huge string
    // length below.
    const int filled = p.total > 0 ? static_cast<int>(bar * p.done / p.total) : bar;
    std::string line = "\r[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]" + tail;
    std::fputs(line.c_str(), stderr);
    drawn_ = true;
  }

  // Ends the bar's line.
  void Done() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  static int TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
  }

  bool tty_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point shown_;
};

}  // namespace

int Run(int argc, char** argv) {
  std::string from = "store.db";
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A "--from" with a missing or empty value falls into the error branch; when repeated, the
    // last one wins.
    if (arg == "--from" && i + 1 < argc && *argv[i + 1] != '\0') {
      from = argv[++i];
    } else {
      std::fprintf(stderr, "Неизвестный аргумент: %s\n\n%s", argv[i], kUsage);
      return 2;
    }
  }
  const char* url = std::getenv("DATABASE_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "Не задана переменная DATABASE_URL: куда копировать\n\n%s", kUsage);
    return 2;
  }
  // A connection URL can carry a password, so only the form RedactedUrl returns is printed.
  const std::string target = db::pg::RedactedUrl(url);
  std::fprintf(stderr, "Копирование %s в PostgreSQL %s\n", from.c_str(), target.c_str());
  ProgressBar bar;
  int64_t copied = 0;
  const common::Error err =
      db::pg::CopyFromSqlite(from, url, {}, [&](const db::pg::CopyProgress& p) {
        // Show may skip drawing, but the count is taken from every report, so the last one decides
        // the total.
        bar.Show(p);
        copied = p.done;
      });
  bar.Done();
  if (err) {
    std::fprintf(stderr, "Копирование не выполнено: %s\n", err.Message().c_str());
    return 1;
  }
  if (copied == 0) {
    std::fprintf(stderr, "Копировать нечего: всё из %s уже есть в базе PostgreSQL\n", from.c_str());
  } else {
    std::fprintf(stderr, "Скопировано строк: %lld за %.1f с\n", static_cast<long long>(copied),
                 bar.Seconds());
  }
  return 0;
}

}  // namespace copy_command
