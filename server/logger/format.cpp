/*
 * Turns log arguments into text and fills printf-like templates with them. FormatMessage walks the
 * template once, takes arguments from left to right and hands each to the Arg method its verb
 * selects. Those methods switch on the stored kind, so a mismatched argument leaves a marked text
 * in the message instead of failing the call.
 */
#include "logger/format.h"

#include <fmt/format.h>

namespace logger {
namespace {

// Bytes of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::string Arg::Render(bool colored) const {
  switch (kind_) {
    case Kind::kText:
      return text_;
    case Kind::kInt:
      return std::to_string(i_);
    case Kind::kDuration:
      return common::FormatDuration(i_);
    case Kind::kUint:
      return std::to_string(u_);
    case Kind::kBool:
      return u_ != 0 ? "true" : "false";
    case Kind::kDouble:
      return fmt::format("{}", d_);
    case Kind::kTime:
      return common::FormatLog(time_);
    case Kind::kColor: {
      const color::Text t{text_, color_};
      return colored ? t.Colored() : t.Plain();
    }
    case Kind::kPointer:
      return fmt::format("{:#x}", u_);
  }
  return text_;
}

std::string Arg::RenderInt() const {
  // A duration prints its raw nanosecond count here, whereas Render gives the compact form. Kinds
  // without an integer form keep their text inside the marker: "text" becomes "%!d(text)".
  switch (kind_) {
    case Kind::kInt:
    case Kind::kDuration:
      return std::to_string(i_);
    case Kind::kUint:
    case Kind::kPointer:
      return std::to_string(u_);
    default:
      return "%!d(" + Render(false) + ")";
  }
}

std::string Arg::RenderBool() const {
  if (kind_ == Kind::kBool) return Render(false);
  return "%!t(" + Render(false) + ")";
}

std::string FormatMessage(std::string_view tmpl, std::span<const Arg> args, bool colored) {
  std::string out;
  out.reserve(tmpl.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (++i == tmpl.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one character, which may take several bytes.
    const std::string_view verb = tmpl.substr(i, SequenceLength(tmpl[i]));
    // substr clamps at the end of the template, so a cut-off sequence advances only by the bytes
    // present. The loop's own ++i covers the remaining one.
    i += verb.size() - 1;
    if (verb == "%") {
      out.push_back('%');
      continue;
    }
    if (next == args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const Arg& a = args[next++];
    // A multi-byte verb maps to '\0' and lands in default, so its first byte alone is never
    // matched. The argument is already consumed here, even for an unknown verb.
    switch (verb.size() == 1 ? verb[0] : '\0') {
      case 's':
      case 'v':
        out += a.Render(colored);
        break;
      case 'd':
        out += a.RenderInt();
        break;
      case 't':
        out += a.RenderBool();
        break;
      default:
        out += fmt::format("%!{}({})", verb, a.Render(colored));
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t i = next; i < args.size(); ++i) {
      if (i > next) out += ", ";
      out += args[i].Render(colored);
    }
    out.push_back(')');
  }
  return out;
}

}  // namespace logger
