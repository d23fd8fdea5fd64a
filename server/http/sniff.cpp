/*
 * Guesses a content type from a body by trying the most specific answer first. Leading blanks are
 * skipped, then the text is compared with known HTML openings, the head is scanned for binary
 * bytes, and a body that opens like JSON is parsed in full. Whatever is left, an empty body
 * included, is plain text.
 */
#include "http/sniff.h"

#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

namespace http {
namespace {

constexpr size_t kSniffLen = 512;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// True when text starts with tag (case-insensitive) followed by a blank or '>'.
bool StartsWithTag(std::string_view text, std::string_view tag) {
  // Equal length is not enough, since the byte after the tag is read below.
  if (text.size() <= tag.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != tag[i]) return false;
  }
  // The terminator keeps short tags from matching longer words: "<body>" fails "<B" because 'o'
  // follows, and matches "<BODY" later.
  char next = text[tag.size()];
  return next == ' ' || next == '>';
}

bool LooksLikeHtml(std::string_view text) {
  static constexpr std::array<std::string_view, 17> kTags = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  for (std::string_view tag : kTags) {
    if (StartsWithTag(text, tag)) return true;
  }
  return false;
}

// Control bytes that never occur in text.
bool IsBinaryByte(unsigned char c) {
  // Tab, line feed, form feed, carriage return and escape (0x1B) pass as text. So do bytes from
  // 0x80 up, which keeps UTF-8 text from being called binary.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string DetectContentType(std::string_view body) {
  std::string_view head = body.substr(0, kSniffLen);
  size_t start = 0;
  while (start < head.size() && IsSpace(head[start])) ++start;
  std::string_view text = head.substr(start);
  // Comes before the binary scan, so a page with a stray control byte in it is still HTML.
  if (LooksLikeHtml(text)) return "text/html; charset=utf-8";
  for (unsigned char c : head) {
    if (IsBinaryByte(c)) return "application/octet-stream";
  }
  // Parses the whole body, because a document cut at 512 bytes would not parse. The first
  // character is tested beforehand to spare other text that cost.
  if (!text.empty() && (text[0] == '{' || text[0] == '[') && nlohmann::json::accept(body)) {
    return "application/json; charset=UTF-8";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace http
