// The operator's window: the serial field a scanner types into, one tile per
// fixture, the last units tested. A scanned serial (text and Enter) goes to
// the chosen fixture, or the next one not testing, and its run starts at
// once through the FixtureRunner; each run reports on its own thread and the
// window takes the reports in at each redraw (25 a second), so that no run
// ever waits for the window nor the window for a run.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "station_window/fixture_run.h"
#include "station_window/fixture_tile.h"
#include "station_window/run_events.h"
#include "station_window/serial_door.h"
#include "station_window/station_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace station_window {

class StationWindow : public QWidget {
 public:
  // `runner` outlives the window.
  StationWindow(FixtureRunner& runner, SerialDoor door, const QString& station, QWidget* parent = nullptr);
  ~StationWindow() override;

  // What the keys and buttons do.
  void Scan(const QString& text);
  void Choose(std::optional<int> fixture);
  // `cause`: kOperatorAbort, or the signal that ends the station.
  void Abort(int fixture, int cause = kOperatorAbort);
  void AbortAll(int cause = kOperatorAbort);
  // On a signal that ends the station: every fixture aborted as by the
  // abort key, without asking, and the window closed once the runs ended.
  void EndBy(int signal);
  // The signal EndBy was called for; 0 when none.
  int endingSignal() const { return endingSignal_; }
  void Retest(std::optional<int> fixture);

  const StationModel& model() const { return model_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Takes in the runs' reports and shows every tile as it stands.
  void Refresh();
  void StartRun(int fixture, const std::string& serial);
  void Say(const QString& text, bool refusal);
  void AddUnit(const UnitTested& unit);
  QString FixtureLabel(int fixture) const;

  FixtureRunner& runner_;
  SerialDoor door_;
  StationModel model_;
  std::optional<int> chosen_;
  bool closing_ = false;
  int endingSignal_ = 0;
  QLineEdit* scan_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* abortAll_ = nullptr;
  std::vector<FixtureTile*> tiles_;
  QTableWidget* units_ = nullptr;
  QTimer* refresh_ = nullptr;
  RunEvents events_;
  std::vector<std::unique_ptr<FixtureObserver>> observers_;
  // Last: the runs end (their threads joined) before anything they report to.
  std::vector<std::unique_ptr<FixtureRun>> runs_;
};

}  // namespace station_window
