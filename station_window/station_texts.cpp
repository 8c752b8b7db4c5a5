/*
 * Turns the station's states, failed steps and refusals into the text an operator reads. The
 * functions hold no state: each looks its English source text up afresh through the local
 * `translate` helper, then fills the numbered markers, so a translation may put them in another
 * order. A widget given its text once therefore keeps the language in force at that call. Standard
 * strings pass through `Q` on the way in, and limits and times are written in the C locale
 * whatever language surrounds them.
 */
#include "station_window/station_texts.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace station_window::texts {

namespace {

// Named as Qt's own, so that lupdate finds every text.
QString translate(const char* context, const char* text, const char* disambiguation = nullptr, int n = -1) {
  // Without a translation Qt hands back the source text itself. An `n` of -1 means no count; zero
  // or more replaces %n and picks the plural form.
  return QCoreApplication::translate(context, text, disambiguation, n);
}

// Takes the bytes as UTF-8, as fromStdString does.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Ten significant digits drop the tail of binary fractions: 0.1 + 0.2 reads 0.3, and 3.30 reads
// 3.3. The C locale keeps the decimal point a point in every language.
QString Limit(double value) { return QLocale::c().toString(value, 'g', 10); }

}  // namespace

QString WindowTitle(const QString& station) { return translate("Station", "Quorvel test station %1").arg(station); }

// The switch has no default, so a compiler can warn when a new state lacks its word; a value
// outside the enum gives an empty string.
QString StateWord(TileState state) {
  switch (state) {
    case TileState::Waiting: return translate("Station", "WAITING");
    case TileState::Testing: return translate("Station", "TESTING");
    case TileState::Pass: return translate("Station", "PASS");
    case TileState::Fail: return translate("Station", "FAIL");
    case TileState::Error: return translate("Station", "ERROR");
    case TileState::Aborted: return translate("Station", "ABORTED");
  }
  return {};
}

// Shares its source texts and context with StateWord, so one translation serves both the tile and
// the table of units.
QString VerdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return translate("Station", "PASS");
    case Verdict::Fail: return translate("Station", "FAIL");
    case Verdict::Error: return translate("Station", "ERROR");
    case Verdict::Aborted: return translate("Station", "ABORTED");
  }
  return {};
}

QString FixtureName(const QString& location) { return translate("Station", "Fixture %1").arg(location); }

QString SerialLine(const QString& serial) {
  return serial.isEmpty() ? translate("Station", "Serial: none") : translate("Station", "Serial: %1").arg(serial);
}

QString StepLine(const QString& step, int done, int total) {
  if (step.isEmpty()) return translate("Station", "Step: none");
  return translate("Station", "Step: %1 (%2 of %3)").arg(step).arg(done).arg(total);
}

QString Elapsed(std::chrono::milliseconds elapsed) {
  const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
  // Tenths are cut, not rounded, so the clock never runs ahead: 12970 ms gives floor(129.7) / 10
  // and shows 12.9, where rounding would show 13.0.
  return translate("Station", "Time: %1 s").arg(QLocale::c().toString(std::floor(seconds * 10) / 10, 'f', 1));
}

// What the step was held to is chosen in order: both limits, the low one, the high one, then an
// expected value. A value of 3.05 in V against 3.2 and 3.4 reads "read 3.05 V; limits 3.2 to 3.4".
QString FailureText(const StepReport& step) {
  const QString name = Q(step.name);
  const QString value = Q(step.value) + (step.units.empty() ? QString() : " " + Q(step.units));
  QString limits;
  if (step.low && step.high) {
    limits = translate("Station", "limits %1 to %2").arg(Limit(*step.low), Limit(*step.high));
  } else if (step.low) {
    limits = translate("Station", "at least %1").arg(Limit(*step.low));
  } else if (step.high) {
    limits = translate("Station", "at most %1").arg(Limit(*step.high));
  } else if (step.expected) {
    // A mask counts only beside an expected value; alone it is not shown.
    limits = step.mask ? translate("Station", "expected %1 under mask %2").arg(Q(*step.expected), Q(*step.mask))
                       : translate("Station", "expected %1").arg(Q(*step.expected));
  }
  if (!limits.isEmpty() && !step.value.empty()) {
    // One arg call fills all three markers in a single pass, so a "%2" inside a name or a reading
    // stays as it is.
    return translate("Station", "Step %1 read %2; %3").arg(name, value, limits);
  }
  // Reached when there was nothing to hold the value to, or no value was read; the step's own
  // detail then has to explain the failure.
  return translate("Station", "Step %1 failed: %2").arg(name, Q(step.detail));
}

QString Aborting() { return translate("Station", "aborting..."); }
QString AbortedByOperator() { return translate("Station", "Aborted by the operator"); }
// The key in the brackets is only text. StationWindow's constructor binds the shortcut, so a
// change of key needs both, and KeysLine too.
QString AbortButton() { return translate("Station", "Abort (F8)"); }
QString RetestButton() { return translate("Station", "Re-test (F5)"); }
QString AbortAllButton() { return translate("Station", "Abort all (Shift+F8)"); }
QString ScanLabel() { return translate("Station", "Serial:"); }
QString ScanPlaceholder() { return translate("Station", "scan a unit's barcode"); }
QString KeysLine() {
  return translate("Station", "Enter: start   Ctrl+1-9: choose a fixture   Esc: choose none   F8: abort   Shift+F8: abort all   "
           "F5: re-test");
}

// `fixtureInWay` is used only where a fixture is the reason, so a caller may pass an empty string
// for the others. An assignment that was not refused gives an empty text.
QString Refused(const Assignment& assignment, const QString& serial, const QString& fixtureInWay) {
  switch (assignment.refusal) {
    case Refusal::None: return {};
    case Refusal::BadSerial:
      switch (assignment.serial.problem) {
        case SerialProblem::None: break;
        case SerialProblem::Empty: return translate("Station", "Refused: the serial is empty");
        case SerialProblem::NotAName:
          return translate("Station", "Refused: the serial cannot name a unit (%1)").arg(Q(assignment.serial.detail));
        case SerialProblem::NoMatch: return translate("Station", "Refused: %1 is not a serial of this station").arg(serial);
      }
      return {};
    case Refusal::OnAnotherFixture:
      return translate("Station", "Refused: %1 is already being tested on %2").arg(serial, fixtureInWay);
    case Refusal::FixtureBusy: return translate("Station", "Refused: %1 is testing; abort it first (F8)").arg(fixtureInWay);
    case Refusal::NoFixtureFree: return translate("Station", "Refused: every fixture is testing");
  }
  return {};
}

QString Started(const QString& serial, const QString& fixture) { return translate("Station", "%1 started on %2").arg(serial, fixture); }
QString NothingSelected() { return translate("Station", "Choose a fixture first (Ctrl+1-9)"); }
QString NothingToRetest(const QString& fixture) { return translate("Station", "%1 has no unit to test again").arg(fixture); }
QString UnitsHeading() { return translate("Station", "Last units tested"); }

// The numbers must follow the order of the cells in StationWindow::AddUnit; a column past 4 has an
// empty heading.
QString UnitsColumns(int column) {
  switch (column) {
    case 0: return translate("Station", "Time");
    case 1: return translate("Station", "Serial");
    case 2: return translate("Station", "Fixture");
    case 3: return translate("Station", "Verdict");
    case 4: return translate("Station", "Reason");
  }
  return {};
}

QString CloseQuestionTitle() { return translate("Station", "Close the station"); }
// Untranslated, a count of 2 reads "2 fixture(s)"; real plural forms come from a translation.
QString CloseQuestion(int testing) {
  return translate("Station", "%n fixture(s) are testing. Abort them and close?", nullptr, testing);
}
QString ClosingWait(int testing) { return translate("Station", "Closing: waiting for %n run(s) to end", nullptr, testing); }
QString SetupErrorTitle() { return translate("Station", "The station cannot start"); }
QString SetupError(const QString& detail) { return translate("Station", "The station's set-up cannot be used:\n%1").arg(detail); }
QString Selected() { return translate("Station", "chosen"); }
QString ProgressName() { return translate("Station", "Progress"); }

}  // namespace station_window::texts
