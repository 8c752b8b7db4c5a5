/*
 * Decides whether a scanned text may be used as a serial: trimmed first, then held against
 * emptiness, the run-name rules and the station's pattern, in that order.
 */
#include "station_window/serial_door.h"

#include <QString>

#include "results/run_names.h"

namespace station_window {

namespace {

QRegularExpression WholeMatch(const std::string& pattern) {
  return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(pattern)),
                            QRegularExpression::UseUnicodePropertiesOption);
}

}  // namespace

SerialDoor::SerialDoor(const std::string& pattern) : pattern_(pattern), expression_(WholeMatch(pattern)) {}

std::string SerialDoor::PatternProblem(const std::string& pattern) {
  const QRegularExpression expression = WholeMatch(pattern);
  if (expression.isValid()) return {};
  // The offset is in the anchored form, which puts "\A(?:" before the text.
  const qsizetype offset = std::max<qsizetype>(0, expression.patternErrorOffset() - 5);
  // Offsets count from 0, the message from 1: an error at 7 in the anchored form is offset 2, so
  // character 3.
  return expression.errorString().toStdString() + " at character " + std::to_string(offset + 1);
}

std::string SerialDoor::Trimmed(const std::string& scanned) {
  const auto first = scanned.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = scanned.find_last_not_of(" \t\r\n");
  return scanned.substr(first, last - first + 1);
}

SerialVerdict SerialDoor::Check(const std::string& serial) const {
  if (serial.empty()) return {SerialProblem::Empty, {}};
  if (std::string problem = results::NameProblem(results::NameKind::Unit, serial); !problem.empty()) {
    return {SerialProblem::NotAName, problem};
  }
  // An empty pattern has to be skipped: anchored, it would match only an empty serial. An invalid
  // one matches nothing, so PatternProblem must have passed it first.
  if (!pattern_.empty() && !expression_.match(QString::fromStdString(serial)).hasMatch()) {
    return {SerialProblem::NoMatch, {}};
  }
  return {};
}

}  // namespace station_window
