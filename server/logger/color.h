// Coloured text for log arguments: printed with ANSI colour on a terminal
// and plain elsewhere.
#pragma once

#include <string>
#include <utility>

namespace color {

struct Text {
  std::string text;
  std::string color;  // two-digit ANSI code, "31" for red

  // ESC "[" color "m" text ESC "[0m".
  std::string Colored() const { return "\x1b[" + color + "m" + text + "\x1b[0m"; }
  const std::string& Plain() const { return text; }
};

inline Text Black(std::string t) { return {std::move(t), "30"}; }
inline Text Red(std::string t) { return {std::move(t), "31"}; }
inline Text Green(std::string t) { return {std::move(t), "32"}; }
inline Text Yellow(std::string t) { return {std::move(t), "33"}; }
inline Text Blue(std::string t) { return {std::move(t), "34"}; }
inline Text Magenta(std::string t) { return {std::move(t), "35"}; }
inline Text Cyan(std::string t) { return {std::move(t), "36"}; }

}  // namespace color
