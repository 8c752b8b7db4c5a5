/*
 * Turns the words a person types into checked values, and a board's reply back into printable
 * text. The number parsers return nothing on bad input and leave the message to the caller; the
 * text converter and the script line splitter return false and explain themselves in `why`. Ranges
 * and board lists are cut at their separators and each piece goes through ParseNumber, so its
 * strictness holds for them too. Text for a frame passes from the locale's encoding through UTF-8
 * to CP932.
 */
#include "cli/arguments.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/cp932.h"

namespace cli {

namespace {

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 0x7F may be, hence the
  // cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text converted from the locale's encoding to UTF-8.
bool LocaleToUtf8(const std::string& text, const std::string& codeset, std::string& utf8) {
  const std::string upper = [&] {
    std::string u = codeset;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  if (upper == "UTF-8" || upper == "UTF8") {
    // Copied as it stands, so success here does not prove the bytes are valid UTF-8.
    utf8 = text;
    return true;
  }
  // The C locale names plain ASCII; bytes above 0x7F then mean nothing.
  if (upper == "ANSI_X3.4-1968" || upper == "ASCII" || upper.empty()) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return false;
    }
    utf8 = text;
    return true;
  }
  iconv_t cd = iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Four output bytes for each input byte. Should that fall short, iconv reports an error and the
  // text is refused, not cut.
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  // Any result but -1 is a success, since iconv returns a count of inexact conversions. A
  // character cut short at the end gives -1.
  const bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
  iconv_close(cd);
  if (!ok) return false;
  out.resize(out.size() - outLeft);
  utf8 = out;
  return true;
}

}  // namespace

std::optional<int> ParsePort(const std::string& text) {
  if (text.size() != 1) return std::nullopt;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (c < 'A' || c > 'C') return std::nullopt;
  return c - 'A';
}

std::optional<std::uint8_t> ParseHexByte(const std::string& text) {
  std::string digits = text;
  // The prefix goes only when something follows it: "0x5" is 5, while a bare "0x" keeps its 'x'
  // and is refused as a digit below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + d;
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<long> ParseNumber(const std::string& text, long low, long high) {
  // Nine digits reach at most 999999999, which fits even a 32-bit long, so the loop cannot
  // overflow. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<int> ParseMode(const std::string& text) {
  const std::string mode = Lower(text);
  if (mode == "pio") return 0;
  if (mode == "adc") return 1;
  if (mode == "stn") return 2;
  return std::nullopt;
}

std::optional<std::pair<int, int>> ParseRange(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto low = ParseNumber(text.substr(0, colon), 0, kAdMaximum);
  // A second colon ends up in this piece and is refused as a non-digit, as is an empty side. Equal
  // bounds such as "5:5" pass.
  const auto high = ParseNumber(text.substr(colon + 1), 0, kAdMaximum);
  if (!low || !high || *low > *high) return std::nullopt;
  return std::make_pair(static_cast<int>(*low), static_cast<int>(*high));
}

std::optional<std::vector<int>> ParseBoardList(const std::string& text) {
  // An empty list stands for every board. No other text yields one, because an empty piece, as in
  // "" or "1,", fails in ParseNumber.
  if (Lower(text) == "all") return std::vector<int>{};
  std::vector<int> boards;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    const auto number =
        ParseNumber(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), 0, 255);
    if (!number) return std::nullopt;
    // Compared as numbers, so "1,01" is refused as a duplicate.
    if (std::find(boards.begin(), boards.end(), *number) != boards.end()) return std::nullopt;
    boards.push_back(static_cast<int>(*number));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return boards;
}

// `why` is a phrase without a subject ("holds ...", "is not ..."), so the caller puts the name of
// the argument in front of it.
bool TextToCp932(const std::string& text, const std::string& localeCodeset, CString& out, std::string& why) {
  std::string utf8;
  if (!LocaleToUtf8(text, localeCodeset, utf8)) {
    why = "is not valid text in the locale's encoding (" + localeCodeset + ")";
    return false;
  }
  // Looking at single bytes is enough: in UTF-8 every byte of a multi-byte character is 0x80 or
  // above, so none can pass for a control character.
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", b);
      why = std::string("holds the control character ") + code + ", which the frame cannot carry";
      return false;
    }
  }
  std::string refused;
  if (!platform::Cp932FromUtf8Strict(utf8, out, refused)) {
    why = "holds \"" + refused + "\", which the board's code page (CP932) cannot represent";
    return false;
  }
  return true;
}

std::string ReadableReply(const CString& reply) {
  std::string out;
  // Decoded before escaping, because the second byte of a CP932 character may be 0x5C; escaping
  // the raw bytes would take it for a backslash and split the character.
  for (const char c : platform::Utf8FromCp932(reply)) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", b);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// Quoted and bare parts that touch form one word: a'b c'd gives "ab cd". On failure `words` keeps
// the words completed before the open quote.
bool SplitScriptLine(const std::string& line, std::vector<std::string>& words, std::string& why) {
  words.clear();
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      // `inWord` is kept apart from `word` being empty, so that '' still counts as an empty word.
      // It also makes '#' open a comment only between words: a#b stays whole.
      inWord = false;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '\'' || c == '"') {
      const auto end = line.find(c, i + 1);
      if (end == std::string::npos) {
        why = std::string("unterminated ") + (c == '\'' ? "single" : "double") + " quote";
        return false;
      }
      for (std::size_t j = i + 1; j < end; ++j) {
        if (c == '"' && line[j] == '\\' && j + 1 < end) ++j;
        word += line[j];
      }
      inWord = true;
      // The loop's own increment then steps past the closing quote.
      i = end;
    } else if (c == '\\' && i + 1 < line.size()) {
      // The next character loses its special meaning, so a backslash and a space put a space in
      // the word. A backslash that ends the line falls to the last branch and is kept.
      word += line[++i];
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it to complete it.
  if (inWord) words.push_back(word);
  return true;
}

}  // namespace cli
