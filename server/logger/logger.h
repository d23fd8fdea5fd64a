// The levelled logger every component writes through.
//
// A line reads "<time stamp> - <LEVEL> - <prefix> - <message>": local time
// with milliseconds, the level padded to five columns (coloured on a
// terminal), the component prefix padded to eight. Every line goes to
// standard error and, when it could be opened, to the log file.
//
// LOG_LEVEL (trace, debug, info, warn, error, off; default info) and LOG_FILE
// (default "server.log", appended, created 0644) are read once, on the first
// use of the logger package.
//
// Format-style calls understand %s (text; an error's message; a Dur in the
// compact form; a Time in its log form; a color::Text), %d (integers, and a
// pointer's numeric value) and %t (booleans as true/false); %% is a percent.
//
// Thread safety: loggers take no lock; any thread may log at any time. Each
// line reaches each output in one write.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "logger/color.h"

namespace logger {

enum class Level : uint8_t { kOff = 0, kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

// Marks an int64 nanosecond count as a duration, so that %s prints "1.5s".
struct Dur {
  common::Duration d;
};

// One argument of a log call, converted from the caller's value.
class Arg {
 public:
  enum class Kind { kText, kInt, kUint, kBool, kDouble, kTime, kDuration, kColor, kPointer };

  Arg(const char* s) : kind_(Kind::kText), text_(s ? s : "") {}
  Arg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  Arg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  Arg(const common::Error& e) : kind_(Kind::kText), text_(e.Message()) {}
  Arg(bool b) : kind_(Kind::kBool), u_(b) {}
  Arg(int v) : kind_(Kind::kInt), i_(v) {}
  Arg(long v) : kind_(Kind::kInt), i_(v) {}
  Arg(long long v) : kind_(Kind::kInt), i_(v) {}
  Arg(unsigned v) : kind_(Kind::kUint), u_(v) {}
  Arg(unsigned long v) : kind_(Kind::kUint), u_(v) {}
  Arg(unsigned long long v) : kind_(Kind::kUint), u_(v) {}
  Arg(double v) : kind_(Kind::kDouble), d_(v) {}
  Arg(const common::Time& t) : kind_(Kind::kTime), time_(t) {}
  Arg(Dur d) : kind_(Kind::kDuration), i_(d.d) {}
  Arg(const color::Text& t) : kind_(Kind::kColor), text_(t.text), color_(t.color) {}
  Arg(const void* p) : kind_(Kind::kPointer), u_(reinterpret_cast<uintptr_t>(p)) {}

  Kind kind() const { return kind_; }
  // The argument as text for %s (coloured or plain for a color::Text).
  std::string Render(bool colored) const;
  // The argument for %d.
  std::string RenderInt() const;
  // The argument for %t.
  std::string RenderBool() const;

 private:
  Kind kind_;
  std::string text_;
  std::string color_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  common::Time time_;
};

// Where lines go: a file descriptor, coloured or plain.
struct Output {
  int fd;
  bool colored;
};

class Logger {
 public:
  // A logger with the process-wide threshold and outputs (standard error,
  // then the log file when open).
  explicit Logger(std::string prefix);
  // A logger with explicit threshold and outputs (tests).
  Logger(std::string prefix, Level max_level, std::vector<Output> outputs);

  Level max_level() const { return max_level_; }
  bool Enabled(Level l) const { return l != Level::kOff && l <= max_level_; }

  // Print-style: the message is the text form of one value.
  void Error(const Arg& a) const { Write(Level::kError, a); }
  void Warn(const Arg& a) const { Write(Level::kWarn, a); }
  void Info(const Arg& a) const { Write(Level::kInfo, a); }
  void Debug(const Arg& a) const { Write(Level::kDebug, a); }
  void Trace(const Arg& a) const { Write(Level::kTrace, a); }

  // Format-style. A call above the threshold returns before any formatting.
  template <class... A>
  void Errorf(std::string_view fmt, const A&... a) const { Logf(Level::kError, fmt, a...); }
  template <class... A>
  void Warnf(std::string_view fmt, const A&... a) const { Logf(Level::kWarn, fmt, a...); }
  template <class... A>
  void Infof(std::string_view fmt, const A&... a) const { Logf(Level::kInfo, fmt, a...); }
  template <class... A>
  void Debugf(std::string_view fmt, const A&... a) const { Logf(Level::kDebug, fmt, a...); }
  template <class... A>
  void Tracef(std::string_view fmt, const A&... a) const { Logf(Level::kTrace, fmt, a...); }

  template <class... A>
  void Logf(Level l, std::string_view fmt, const A&... a) const {
    if (!Enabled(l)) return;
    Writef(l, fmt, {Arg(a)...});
  }
  void Write(Level l, const Arg& a) const;
  void Writef(Level l, std::string_view fmt, std::initializer_list<Arg> args) const;

 private:
  std::string prefix_;
  Level max_level_;
  std::vector<Output> outputs_;
};

}  // namespace logger
