/*
 * Checks the subject encoding and the Telegram cut by decoding the results again with helpers of
 * its own. Each encoded word is decoded and checked for whole UTF-8 sequences before it is joined
 * to the rest, since a character split between two words would look right in the joined text. The
 * Telegram test counts UTF-16 units itself from the decoded code points.
 */
#include "notify/format.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/utf8.h"

namespace notify::format {
namespace {

// Takes only alphabet characters and "=", which the pattern in the subject test ensures.
std::string Unbase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    // Old bits run off the top of the unsigned value; at most 12 are still needed. For "QQ==" the
    // two sextets make 0x410, shifted right by 4 to 0x41, "A", and the four padding bits are left
    // unused.
    bits = (bits << 6) | static_cast<uint32_t>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t n = common::DecodeUtf8(s, i, &cp);
    // A length of 0 marks a bad sequence and would also keep the loop from advancing.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Every encoded word is at most 75 characters and holds whole UTF-8
// sequences; folded lines join back to the subject without its control
// characters.
TEST(NotifyFormat, SubjectEncodedWords) {
  const struct {
    std::string subject;
    std::string decoded;
  } cases[] = {
      {"", ""},
      {"Disk full", "Disk full"},
      {"Магазин «Тверская»: 3 кассы молчат", "Магазин «Тверская»: 3 кассы молчат"},
      {std::string(200, 'x') + "ё", std::string(200, 'x') + "ё"},
      {"Касса «К-3»\r\nBcc: all@example.com", "Касса «К-3» Bcc: all@example.com"},
  };
  static const std::regex kWord(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=)");
  for (const auto& c : cases) {
    const std::string encoded = EncodeSubject(c.subject);
    std::string decoded;
    size_t start = 0;
    while (true) {
      const size_t end = encoded.find("\r\n ", start);
      const std::string word = encoded.substr(start, end == std::string::npos ? end : end - start);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(word, m, kWord)) << word;
      EXPECT_LE(word.size(), 75u);
      const std::string part = Unbase64(m[1]);
      EXPECT_TRUE(ValidUtf8(part)) << word;
      decoded += part;
      if (end == std::string::npos) break;
      // Skips the line end and the space of the fold.
      start = end + 3;
    }
    EXPECT_EQ(decoded, c.decoded);
  }
}

TEST(NotifyFormat, TelegramTextKeepsWithinTheLimit) {
  Settings settings;
  Notification n;
  n.title = "Сеть: много касс молчит";
  // Some thirty units a line, several times the limit in total.
  for (int i = 0; i < 500; ++i) {
    Line line;
    line.text = "Касса «К-" + std::to_string(i) + "» молчит 42 мин 🙈";
    n.lines.push_back(line);
  }
  const std::string text = TelegramText(settings, n);
  ASSERT_TRUE(ValidUtf8(text));
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += common::DecodeUtf8(text, i, &cp);
    units += cp > 0xffff ? 2 : 1;
  }
  EXPECT_LE(units, 4096u);
  // Guards against cutting too early, as counting bytes would do with Cyrillic text.
  EXPECT_GT(units, 4000u);
  EXPECT_TRUE(text.ends_with("…"));

  // A single alert fits, so the text must come back whole and without the "…".
  n.lines.resize(1);
  EXPECT_EQ(TelegramText(settings, n), Body(settings, n));
}

}  // namespace
}  // namespace notify::format
