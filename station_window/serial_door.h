// What a scanned serial must be before any fixture is given it: text that
// may name a run (the store's own bounds and UTF-8, results/run_names.h,
// the check every front end makes at its door) and that matches the
// station's pattern whole. A scanner types whatever its barcode holds, so
// this is outside input.
#pragma once

#include <QRegularExpression>

#include <string>

namespace station_window {

enum class SerialProblem { None, Empty, NotAName, NoMatch };

struct SerialVerdict {
  SerialProblem problem = SerialProblem::None;
  std::string detail;  // for NotAName: the run-name check's words
  explicit operator bool() const { return problem == SerialProblem::None; }
};

class SerialDoor {
 public:
  // `pattern`: a regular expression (Perl's syntax) the whole serial must
  // match; empty lets every valid name through.
  explicit SerialDoor(const std::string& pattern = {});
  // Empty when `pattern` is a usable expression, else why not (with the
  // offset), for the configuration's message.
  static std::string PatternProblem(const std::string& pattern);

  // Leading and trailing white space is the scanner's, not the serial's.
  static std::string Trimmed(const std::string& scanned);
  SerialVerdict Check(const std::string& serial) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  QRegularExpression expression_;
};

}  // namespace station_window
