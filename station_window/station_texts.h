// Every word the station's window shows, in one place, through Qt's
// translations (context "Station"; translations/quorvel-station_ja.ts):
// English in the code, Japanese when the locale asks for it.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include "station_window/fixture_run.h"
#include "station_window/station_model.h"

namespace station_window::texts {

QString WindowTitle(const QString& station);
// The state as the large word of a tile: WAITING, TESTING, PASS, FAIL, ERROR, ABORTED.
QString StateWord(TileState state);
QString VerdictWord(Verdict verdict);
QString FixtureName(const QString& location);
QString SerialLine(const QString& serial);
QString StepLine(const QString& step, int done, int total);
QString Elapsed(std::chrono::milliseconds elapsed);
// Why the unit failed, in words: the step, the value and what it was held to.
QString FailureText(const StepReport& step);
QString Aborting();
QString AbortedByOperator();
QString AbortButton();
QString RetestButton();
QString AbortAllButton();
QString ScanLabel();
QString ScanPlaceholder();
QString KeysLine();
QString Refused(const Assignment& assignment, const QString& serial, const QString& fixtureInWay);
QString Started(const QString& serial, const QString& fixture);
QString NothingSelected();
QString NothingToRetest(const QString& fixture);
QString UnitsHeading();
QString UnitsColumns(int column);  // time, serial, fixture, verdict, reason
QString CloseQuestionTitle();
QString CloseQuestion(int testing);
QString ClosingWait(int testing);
QString SetupErrorTitle();
QString SetupError(const QString& detail);
QString Selected();
QString ProgressName();

}  // namespace station_window::texts
