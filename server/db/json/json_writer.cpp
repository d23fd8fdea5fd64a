/*
 * Appends compact JSON to the caller's string and places commas through one flag, after_value_.
 * Scalars, keys and opening brackets go through Separate, which writes a comma when the flag is
 * set; a finished value or closed container sets the flag, an opening bracket or a key clears it.
 * No stack of open containers is kept, so the caller must pair each Begin with its End and write a
 * Key before each member's value. Keys and string values share AppendEscaped, so both are escaped
 * alike.
 */
#include "db/json/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace db {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscaped(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      // Plain characters go out as one run: for ab"c, j stops at 2, ab is appended at once and the
      // quote is left to the next pass.
      size_t j = i + 1;
      while (j < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++j;
      }
      out->append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (c >= 0x80) {
      char32_t cp;
      size_t n = common::DecodeUtf8(s, i, &cp);
      if (n == 0) {
        // Only one byte is skipped after a failed decode, so a valid character right behind it is
        // still kept.
        out->append("\\ufffd");
        ++i;
      } else {
        out->append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xF]);
        break;
    }
    ++i;
  }
  out->push_back('"');
}

}  // namespace

void JsonWriter::Separate() {
  if (after_value_) out_->push_back(',');
}

void JsonWriter::BeginObject() {
  Separate();
  out_->push_back('{');
  after_value_ = false;
}

void JsonWriter::EndObject() {
  out_->push_back('}');
  after_value_ = true;
}

void JsonWriter::BeginArray() {
  Separate();
  out_->push_back('[');
  after_value_ = false;
}

void JsonWriter::EndArray() {
  out_->push_back(']');
  after_value_ = true;
}

void JsonWriter::Key(std::string_view key) {
  Separate();
  AppendEscaped(out_, key);
  out_->push_back(':');
  after_value_ = false;
}

void JsonWriter::String(std::string_view s) {
  Separate();
  AppendEscaped(out_, s);
  after_value_ = true;
}

void JsonWriter::Int(int64_t v) {
  Separate();
  // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
  // room and ec needs no check.
  std::array<char, 24> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out_->append(buf.data(), end);
  after_value_ = true;
}

void JsonWriter::Uint(uint64_t v) {
  Separate();
  std::array<char, 24> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out_->append(buf.data(), end);
  after_value_ = true;
}

void JsonWriter::Int128(common::Int128 v) {
  Separate();
  out_->append(common::FormatInt128(v));
  after_value_ = true;
}

void JsonWriter::Double(double v) {
  if (!std::isfinite(v)) {
    // Null calls Separate itself; calling it here first would write two commas.
    Null();
    return;
  }
  Separate();
  std::array<char, 32> buf;
  double a = std::fabs(v);
  // Zero is excluded because it is below 1e-6 and would otherwise be written with an exponent.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), v,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf.data(), static_cast<size_t>(end - buf.data()));
  if (exponent) {
    // "1e-07" -> "1e-7": no leading zeros in the exponent.
    size_t e = text.find('e');
    // The cut after e + 2 keeps the exponent's sign: 2.5e-08 splits into 2.5e- and 08, giving
    // 2.5e-8.
    out_->append(text.substr(0, e + 2));
    std::string_view digits = text.substr(e + 2);
    size_t first = digits.find_first_not_of('0');
    out_->append(first == std::string_view::npos ? std::string_view("0") : digits.substr(first));
  } else {
    out_->append(text);
  }
  after_value_ = true;
}

void JsonWriter::Bool(bool v) {
  Separate();
  out_->append(v ? "true" : "false");
  after_value_ = true;
}

void JsonWriter::Null() {
  Separate();
  out_->append("null");
  after_value_ = true;
}

void JsonWriter::Time(const common::Time& t) { String(common::FormatRfc3339(t)); }

void JsonWriter::Json(std::string_view text) {
  Separate();
  out_->append(text);
  after_value_ = true;
}

}  // namespace db
