#include "logger/logger.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "logger/format.h"
#include "logger/settings.h"

namespace logger {
namespace {

struct LevelStyle {
  const char* text;
  const char* color;
};

const LevelStyle& StyleOf(Level l) {
  static constexpr LevelStyle kStyles[] = {
      {"", ""}, {"ERROR", "31"}, {"WARN", "33"}, {"INFO", "32"}, {"DEBUG", "34"}, {"TRACE", "36"},
  };
  return kStyles[static_cast<int>(l)];
}

// Pads on the right with blanks to `width` characters (UTF-8 code points).
void AppendPadded(std::string* out, std::string_view text, size_t width) {
  size_t chars = 0;
  for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  out->append(text);
  if (chars < width) out->append(width - chars, ' ');
}

// Local time, "YYYY-MM-DD hh:mm:ss.mmm", the milliseconds truncated.
std::string Stamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     ts.tv_nsec / 1000000);
}

// Writes the whole line in one call; a short write (a full pipe, a signal)
// goes on with the rest. Failures are ignored: there is nowhere to report them.
void WriteLine(int fd, const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// One logging call: the time stamp is taken once, and the line is built at
// most once per form (coloured, plain) however many outputs share the form.
template <class MessageFn>
void Emit(const std::string& prefix, Level l, const std::vector<Output>& outputs,
          const MessageFn& message) {
  const std::string stamp = Stamp();
  std::optional<std::string> lines[2];  // [plain, coloured]
  for (const Output& out : outputs) {
    std::optional<std::string>& line = lines[out.colored ? 1 : 0];
    if (!line) {
      const LevelStyle& style = StyleOf(l);
      std::string text = stamp;
      text += " - ";
      if (out.colored) {
        AppendPadded(&text, color::Text{style.text, style.color}.Colored(), 14);
      } else {
        AppendPadded(&text, style.text, 5);
      }
      text += " - ";
      AppendPadded(&text, prefix, 8);
      text += " - ";
      text += message(out.colored);
      text.push_back('\n');
      line = std::move(text);
    }
    WriteLine(out.fd, *line);
  }
}

std::vector<Output> ProcessOutputs() {
  std::vector<Output> outputs{{STDERR_FILENO, ::isatty(STDERR_FILENO) == 1}};
  const int file = ProcessSettings().file_fd;
  if (file >= 0) outputs.push_back({file, ::isatty(file) == 1});
  return outputs;
}

}  // namespace

Logger::Logger(std::string prefix)
    : prefix_(std::move(prefix)), max_level_(ProcessSettings().level), outputs_(ProcessOutputs()) {}

Logger::Logger(std::string prefix, Level max_level, std::vector<Output> outputs)
    : prefix_(std::move(prefix)), max_level_(max_level), outputs_(std::move(outputs)) {}

void Logger::Write(Level l, const Arg& a) const {
  if (!Enabled(l)) return;
  Emit(prefix_, l, outputs_, [&a](bool colored) { return a.Render(colored); });
}

void Logger::Writef(Level l, std::string_view fmt, std::initializer_list<Arg> args) const {
  if (!Enabled(l)) return;
  const std::span<const Arg> list(args.begin(), args.size());
  Emit(prefix_, l, outputs_,
       [fmt, list](bool colored) { return FormatMessage(fmt, list, colored); });
}


}  // namespace logger
