#include "cli/script.h"

#include <algorithm>

#include "bytes/hex.h"
#include "bytes/utf8.h"
#include "cli/arguments.h"

namespace cli {

namespace {

// The script's bytes, read up to the bounds; false with the reason in `why`
// once a bound is passed or the input cannot be read.
bool ReadBounded(std::istream& in, std::string& text, std::string& why) {
  const std::string bounds =
      "a script holds at most " + std::to_string(kScriptMaxLines) + " lines and " +
      std::to_string(kScriptMaxBytes / 1024) + " KiB (long soak tests: adc --count)";
  long newlines = 0;
  char chunk[64 * 1024];
  while (in) {
    in.read(chunk, sizeof chunk);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    newlines += std::count(chunk, chunk + got, '\n');
    text.append(chunk, got);
    if (text.size() > kScriptMaxBytes) {
      why = "is longer than " + std::to_string(kScriptMaxBytes) + " bytes; " + bounds;
      return false;
    }
    // Line kScriptMaxLines + 1 has begun once that many line ends are passed
    // and anything follows the last of them.
    const bool moreLines = newlines > kScriptMaxLines || (newlines == kScriptMaxLines && text.back() != '\n');
    if (moreLines) {
      why = "has more than " + std::to_string(kScriptMaxLines) + " lines; " + bounds;
      return false;
    }
  }
  if (in.bad()) {
    why = "cannot be read";
    return false;
  }
  return true;
}

}  // namespace

ScriptReading ReadScript(std::istream& in, const std::string& name, bool checksum) {
  ScriptReading reading;
  const std::string shownName = Echo(name, std::string::npos);
  const auto refuse = [&](int lineNumber, const std::string& why) {
    reading.steps.clear();
    reading.error = shownName + (lineNumber ? ":" + std::to_string(lineNumber) : std::string()) + ": " + why;
    return reading;
  };
  std::string text, why;
  if (!ReadBounded(in, text, why)) return refuse(0, why);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  ScriptParser parser(checksum);
  int lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (const auto bad = bytes::FirstInvalidUtf8(line)) {
      return refuse(lineNumber, "is not UTF-8 (byte 0x" +
                                    bytes::HexUpper(static_cast<unsigned char>(line[*bad]), 2) + " at column " +
                                    std::to_string(*bad + 1) + ")");
    }
    std::vector<std::string> words;
    if (!SplitScriptLine(line, words, why)) return refuse(lineNumber, why);
    if (words.empty()) continue;
    Command step;
    try {
      step = parser.Parse(words);
    } catch (const CLI::ParseError& e) {
      std::string parseWhy = e.what();
      // Frame options and the like hold for the whole run, not for one line.
      for (const char* option : {"--board", "--checksum", "--no-reply", "--format", "--trace", "--timeout", "--wait",
                                   "--junit", "--keep-going", "--unit"}) {
        if (parseWhy.find(option) != std::string::npos && parseWhy.find("not expected") != std::string::npos) {
          parseWhy +=
              " (" + std::string(option) + " is quorvel's own option: give it before `run` on the command line)";
          break;
        }
      }
      // CLI11 repeats words of the line; a script's bytes never reach the terminal raw.
      return refuse(lineNumber, Echo(parseWhy, kEchoLimit * 4));
    }
    step.line = lineNumber;
    reading.steps.push_back(step);
  }
  if (reading.steps.empty()) return refuse(0, "holds no command");
  return reading;
}

}  // namespace cli
