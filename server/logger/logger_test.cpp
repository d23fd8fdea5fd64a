/*
 * Checks the exact bytes a Logger writes: level and prefix columns, threshold, placeholders,
 * colour forms and time stamp. Tests build loggers with explicit outputs that point at pipes, so
 * neither the environment nor the log file affects them. A test logs, drains the pipe and compares
 * the text, mostly after Unstamped or Lines has removed the varying time stamp. Logging and
 * draining share one thread, which works because the pipes do not block.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "logger/color.h"

namespace logger {
namespace {

// A pipe standing in for an output; Drain returns what was written so far.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    // O_NONBLOCK lets Drain stop once the pipe is empty. The write end stays open in this object,
    // so a blocking read would wait forever instead of reporting end of stream.
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    ::close(read_);
    ::close(write_);
  }
  // A copy would close the same two descriptors a second time in its destructor.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  Output Out(bool colored) const { return {write_, colored}; }

  std::string Drain() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int read_;
  int write_;
};

// The line without its time stamp ("YYYY-MM-DD hh:mm:ss.mmm - ").
std::string Unstamped(const std::string& line) {
  static const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - )");
  std::smatch m;
  // A line with a malformed stamp comes back with a note in front, so the caller's comparison
  // fails and shows the offending text.
  if (!std::regex_search(line, m, kStamp)) return "no time stamp: " + line;
  return m.suffix();
}

// Every line of the text, each without its time stamp.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // Each piece keeps its newline, which the expected strings therefore include. Text after the
  // last newline is dropped.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(Unstamped(text.substr(at, nl - at + 1)));
  }
  return lines;
}

// The colour codes must not eat into the column. They add nine characters, five before the word
// and four after, so the coloured form is padded to 14 where the plain one is padded to 5. "WARN"
// gets one blank in both, placed after the reset code.
TEST(LoggerTest, LevelColumnPlainAndColored) {
  struct Case {
    Level level;
    const char* plain;
    const char* colored;
  } cases[] = {
      {Level::kError, "ERROR", "\x1b[31mERROR\x1b[0m"},
      {Level::kWarn, "WARN ", "\x1b[33mWARN\x1b[0m "},
      {Level::kInfo, "INFO ", "\x1b[32mINFO\x1b[0m "},
      {Level::kDebug, "DEBUG", "\x1b[34mDEBUG\x1b[0m"},
      {Level::kTrace, "TRACE", "\x1b[36mTRACE\x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    Pipe plain, colored;
    const Logger log("Main", Level::kTrace, {plain.Out(false), colored.Out(true)});
    log.Logf(c.level, "%s", "text");
    EXPECT_EQ(Unstamped(plain.Drain()), std::string(c.plain) + " - Main     - text\n");
    EXPECT_EQ(Unstamped(colored.Drain()), std::string(c.colored) + " - Main     - text\n");
  }
}

// "Кассы" is five characters in ten bytes. Counting bytes would add no padding, while counting
// characters adds three blanks.
TEST(LoggerTest, PrefixColumn) {
  struct Case {
    const char* prefix;
    const char* column;
  } cases[] = {
      {"Api", "Api     "},        {"Main", "Main    "},
      {"Scheduler", "Scheduler"},  // longer than eight: printed whole
      {"Кассы", "Кассы   "},       // padded by characters, not bytes
      {"", "        "},
  };
  for (const auto& c : cases) {
    Pipe out;
    Logger(c.prefix, Level::kInfo, {out.Out(false)}).Info("x");
    EXPECT_EQ(Unstamped(out.Drain()), std::string("INFO  - ") + c.column + " - x\n") << c.prefix;
  }
}

TEST(LoggerTest, Threshold) {
  const Level all[] = {Level::kError, Level::kWarn, Level::kInfo, Level::kDebug, Level::kTrace};
  for (Level max : {Level::kOff, Level::kError, Level::kInfo, Level::kTrace}) {
    Pipe out;
    const Logger log("Main", max, {out.Out(false)});
    for (Level l : all) log.Write(l, "line");
    const std::string text = out.Drain();
    for (Level l : all) {
      // Indexed by the numeric level, with an unused slot for kOff. The message "line" contains
      // none of these words, so a match can only come from the level column.
      const char* word[] = {"", "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
      const bool written = text.find(word[static_cast<int>(l)]) != std::string::npos;
      // With kOff as the threshold, l <= max is false for every level tried, so the pipe must stay
      // empty.
      EXPECT_EQ(written, l <= max)
          << "threshold " << static_cast<int>(max) << ", level " << static_cast<int>(l);
    }
  }
}

// Counts its conversions into a log argument.
struct Counted {
  // A pointer, because the counter has to outlive the temporary passed to the log call and be
  // changed from a const conversion.
  int* conversions;
  operator Arg() const {
    ++*conversions;
    return Arg("counted");
  }
};

// Logf receives its values by reference and builds the Arg list only after the threshold check.
// Debug and trace calls on an info logger therefore leave the counter at 0, and the info call
// raises it to exactly 1.
TEST(LoggerTest, NothingIsFormattedAboveThreshold) {
  Pipe out;
  const Logger log("Main", Level::kInfo, {out.Out(false)});
  int conversions = 0;
  log.Debugf("%s", Counted{&conversions});
  log.Tracef("%s", Counted{&conversions});
  EXPECT_EQ(conversions, 0);
  EXPECT_EQ(out.Drain(), "");
  log.Infof("%s", Counted{&conversions});
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(Unstamped(out.Drain()), "INFO  - Main     - counted\n");
}

TEST(LoggerTest, Placeholders) {
  const common::Error err = common::Error::New("Касса не найдена");
  const common::Time t{1714557600, 250000000, 0};
  const auto* p = reinterpret_cast<const void*>(uintptr_t{4096});

  // Each case logs through one plain output and compares the message.
  auto message = [](auto&&... args) {
    Pipe o;
    Logger("M", Level::kInfo, {o.Out(false)}).Infof(args...);
    const std::string line = Unstamped(o.Drain());
    const std::string head = "INFO  - M        - ";
    // The fixed head is cut off, and the extra 1 removes the final newline. A wrong head returns
    // the whole line, so the mismatch is visible in the failure.
    return line.substr(0, head.size()) == head
               ? line.substr(head.size(), line.size() - head.size() - 1)
               : "bad line: " + line;
  };
  EXPECT_EQ(message("%s and %s", "text", std::string("str")), "text and str");
  EXPECT_EQ(message("Ошибка: %s", err), "Ошибка: Касса не найдена");
  EXPECT_EQ(message("%s", common::Error()), "");
  EXPECT_EQ(message("at %s", t), "at 2024-05-01 10:00:00.25 +0000 UTC");
  EXPECT_EQ(message("took %s", Dur{1500 * common::kMillisecond}), "took 1.5s");
  // Under %d a Dur shows its plain count, not the compact form that %s gives.
  EXPECT_EQ(message("%d of %d", Dur{250}, int64_t{-7}), "250 of -7");
  // The largest 64-bit value must travel through the unsigned field, as a signed one would print
  // it as -1. The short is promoted to int.
  EXPECT_EQ(message("%d %d %d", 15, uint64_t{18446744073709551615u}, short{-2}),
            "15 18446744073709551615 -2");
  EXPECT_EQ(message("Задача %d (pri=%d): %s", p, -100, "Запуск"), "Задача 4096 (pri=-100): Запуск");
  EXPECT_EQ(message("%t/%t", true, false), "true/false");
  EXPECT_EQ(message("%s", 1.5), "1.5");
  EXPECT_EQ(message("%s", color::Green("plain")), "plain");
  EXPECT_EQ(message("100%% done"), "100% done");
  EXPECT_EQ(message("%s and %d", "one"), "one and %!d(MISSING)");
  EXPECT_EQ(message("%s", "one", 2, "three"), "one%!(EXTRA 2, three)");
  // A mismatched verb still uses up its argument, so the following verb gets the next one.
  EXPECT_EQ(message("%d %t", "text", 1), "%!d(text) %!t(1)");
  // The Cyrillic verb takes two bytes and must be echoed whole, not split after the first.
  EXPECT_EQ(message("%x|%ы", 1, 2), "%!x(1)|%!ы(2)");
  // A trailing percent sign consumes nothing, so the argument is also reported as left over.
  EXPECT_EQ(message("tail %", 1), "tail %!(NOVERB)%!(EXTRA 1)");
  EXPECT_EQ(message("no placeholders"), "no placeholders");
}

// One call feeds both outputs, so the argument is rendered separately for each form and no escape
// codes may leak into the plain one.
TEST(LoggerTest, ColorTextArguments) {
  Pipe plain, colored;
  const Logger log("Echo", Level::kInfo, {plain.Out(false), colored.Out(true)});
  log.Infof("status %s", color::Yellow("404"));
  log.Error(color::Red("down"));
  EXPECT_EQ(Lines(plain.Drain()), (std::vector<std::string>{
                                      "INFO  - Echo     - status 404\n",
                                      "ERROR - Echo     - down\n",
                                  }));
  EXPECT_EQ(Lines(colored.Drain()),
            (std::vector<std::string>{
                "\x1b[32mINFO\x1b[0m  - Echo     - status \x1b[33m404\x1b[0m\n",
                "\x1b[31mERROR\x1b[0m - Echo     - \x1b[31mdown\x1b[0m\n",
            }));
}

TEST(LoggerTest, PrintStyleValues) {
  Pipe out;
  const Logger log("Sqlite", Level::kTrace, {out.Out(false)});
  log.Error(common::Error::New("database is locked"));
  log.Warn(42);
  // The bool overload must win over the integer ones, or this would print 1.
  log.Info(true);
  log.Debug(Dur{-1500 * common::kMillisecond});
  log.Trace(common::Time{0, 0, 3 * 3600});
  const std::vector<std::string> want = {
      "ERROR - Sqlite   - database is locked\n",
      "WARN  - Sqlite   - 42\n",
      "INFO  - Sqlite   - true\n",
      "DEBUG - Sqlite   - -1.5s\n",
      "TRACE - Sqlite   - 1970-01-01 03:00:00 +0300 +0300\n",
  };
  EXPECT_EQ(Lines(out.Drain()), want);
}

TEST(LoggerTest, OutputsOfOneFormGetIdenticalLines) {
  Pipe a, b, c;
  const Logger log("Main", Level::kInfo, {a.Out(false), b.Out(false), c.Out(true)});
  // All 50 lines have to fit in the pipe before anything is drained, since the logger gives up on
  // a line when a non-blocking write fails.
  for (int i = 0; i < 50; ++i) log.Infof("line %d %s", i, color::Cyan("x"));
  const std::string plain = a.Drain();
  EXPECT_EQ(plain, b.Drain());
  // Same stamps in the coloured form as in the plain one.
  const std::string colored = c.Drain();
  // The stamp is 23 characters long: ten for the date, a blank and twelve for the time.
  EXPECT_EQ(plain.substr(0, 23), colored.substr(0, 23));
  EXPECT_NE(plain, colored);
}

// The time stamp is local time with milliseconds, truncated.
TEST(LoggerTest, TimeStampIsLocalTime) {
  const char* old_tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer returned by getenv.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, no zone database needed
  ::tzset();

  auto local = [](const timespec& ts) {
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    char buf[96];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000);
    return std::string(buf);
  };
  Pipe out;
  timespec before{}, after{};
  // Clock readings on both sides of the call bracket the logger's own, so the test needs no fixed
  // time.
  clock_gettime(CLOCK_REALTIME, &before);
  Logger("Main", Level::kInfo, {out.Out(false)}).Info("x");
  clock_gettime(CLOCK_REALTIME, &after);
  const std::string stamp = out.Drain().substr(0, 23);
  // Both bounds are converted while the test zone is still active. After the restore below they
  // could differ from the stamp by hours.
  const std::string earliest = local(before);
  const std::string latest = local(after);

  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // Comparing as text works because the fields are zero-padded, of fixed width and ordered from
  // year to millisecond.
  EXPECT_GE(stamp, earliest);
  EXPECT_LE(stamp, latest);
}

}  // namespace
}  // namespace logger
