// The board panel's window: the board as it stands (mode, options, each
// port line's direction and level, the LCD), the outside world to drive
// (input lines, the loopback plug, the A/D inputs), the faults, and the
// traffic list. It shows the hosted board and changes it; it never talks to
// a program itself.
#pragma once

#include <QWidget>

#include <array>
#include <atomic>

#include "board_facts/board_facts.h"
#include "board_panel/board_views.h"
#include "board_panel/traffic_model.h"
#include "board_sim/hosted_board.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;

namespace board_panel {

class PanelWindow : public QWidget {
 public:
  explicit PanelWindow(board_sim::HostedBoard& board, QWidget* parent = nullptr);
  ~PanelWindow() override;

  // Shows the board's state now (also done whenever the board changes).
  void Refresh();

  // For tests and assistive technology alike: the parts by name.
  LedView* Led(int port, int bit) const { return leds_[port][bit]; }
  QPushButton* Drive(int port, int bit) const { return drives_[port][bit]; }
  LcdView* Lcd() const { return lcd_; }
  QListView* TrafficList() const { return traffic_; }
  TrafficModel* Traffic() const { return trafficModel_; }
  // The board's parts, inside the window's scroll area.
  QWidget* Sheet() const { return sheet_; }
  QScrollArea* ScrollArea() const { return scroll_; }
  // Takes in the traffic that came since the last batch, now.
  void TakeTraffic() { trafficModel_->Flush(); }
  // Writes every line the list holds (and what it dropped) to a UTF-8 text
  // file; false with the reason in `why`.
  bool SaveTraffic(const QString& path, QString& why) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Room left on the screen for a window manager's frame and title bar.
  static constexpr QSize kFrameAllowance{16, 48};
  // The size the window opens with: all the board wants, within the screen.
  QSize FirstSize() const;
  QWidget* BuildState();
  QWidget* BuildPorts();
  QWidget* BuildAdc();
  QWidget* BuildFaults();
  QWidget* BuildTraffic();
  void TrafficTaken();
  void ShowWholeLine();
  void CopyTraffic() const;
  void ScheduleRefresh();
  // Refresh's parts, each drawn from the one snapshot it took.
  void ShowState(const board_sim::BoardSnapshot& board);
  void ShowPorts(const board_sim::BoardModel& model, bool powered);
  void ShowAdc(const board_sim::BoardModel& model);
  void ShowLcd(const board_sim::BoardModel& model, bool powered);
  void ShowFaultControls(const board_sim::Faults& faults);

  board_sim::HostedBoard& board_;
  QWidget* sheet_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  bool refreshPending_ = false;
  // The board tells of each change; one queued call at a time is enough.
  std::atomic<bool> refreshPosted_{false};
  int listener_ = 0;
  QLabel* mode_ = nullptr;
  QLabel* options_ = nullptr;
  QLabel* holder_ = nullptr;
  QLabel* faultSummary_ = nullptr;
  std::array<std::array<LedView*, board_facts::kLinesPerPort>, board_facts::kPorts> leds_{};
  std::array<std::array<QLabel*, board_facts::kLinesPerPort>, board_facts::kPorts> directions_{};
  std::array<std::array<QPushButton*, board_facts::kLinesPerPort>, board_facts::kPorts> drives_{};
  QCheckBox* loopback_ = nullptr;
  std::array<QSlider*, board_facts::kAdChannels> sliders_{};
  std::array<QSpinBox*, board_facts::kAdChannels> spins_{};
  LcdView* lcd_ = nullptr;
  QCheckBox* unplug_ = nullptr;
  QCheckBox* silent_ = nullptr;
  QSpinBox* delay_ = nullptr;
  QComboBox* errorCode_ = nullptr;
  QPushButton* errorNext_ = nullptr;
  QCheckBox* errorEvery_ = nullptr;
  QComboBox* garble_ = nullptr;
  QListView* traffic_ = nullptr;
  TrafficModel* trafficModel_ = nullptr;
  QLabel* trafficDropped_ = nullptr;
  QLabel* wholeLine_ = nullptr;
  bool followTraffic_ = true;  // the list keeps the newest line in view until the user scrolls away
};

}  // namespace board_panel
