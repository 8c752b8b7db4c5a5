// The board panel's window: the board as it stands (mode, options, each
// port line's direction and level, the LCD), the outside world to drive
// (input lines, the loopback plug, the A/D inputs), the faults, and the
// traffic list. It shows the hosted board and changes it; it never talks to
// a program itself.
#pragma once

#include <QWidget>

#include <array>

#include "board_panel/board_views.h"
#include "board_sim/hosted_board.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;

namespace board_panel {

class PanelWindow : public QWidget {
 public:
  // `clock` gives the board's time for the traffic list's lines.
  explicit PanelWindow(board_sim::HostedBoard& board, QWidget* parent = nullptr);
  ~PanelWindow() override;

  // Shows the board's state now (also done whenever the board changes).
  void Refresh();

  // For tests and assistive technology alike: the parts by name.
  LedView* Led(int port, int bit) const { return leds_[port][bit]; }
  QPushButton* Drive(int port, int bit) const { return drives_[port][bit]; }
  LcdView* Lcd() const { return lcd_; }
  QListWidget* TrafficList() const { return traffic_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* BuildState();
  QWidget* BuildPorts();
  QWidget* BuildAdc();
  QWidget* BuildFaults();
  QWidget* BuildTraffic();
  void AddTraffic(const board_sim::TrafficEntry& entry);
  void ScheduleRefresh();

  board_sim::HostedBoard& board_;
  bool refreshPending_ = false;
  int listener_ = 0;
  QLabel* mode_ = nullptr;
  QLabel* options_ = nullptr;
  QLabel* holder_ = nullptr;
  QLabel* faultSummary_ = nullptr;
  std::array<std::array<LedView*, 8>, 3> leds_{};
  std::array<std::array<QLabel*, 8>, 3> directions_{};
  std::array<std::array<QPushButton*, 8>, 3> drives_{};
  QCheckBox* loopback_ = nullptr;
  std::array<QSlider*, 8> sliders_{};
  std::array<QSpinBox*, 8> spins_{};
  LcdView* lcd_ = nullptr;
  QCheckBox* unplug_ = nullptr;
  QCheckBox* silent_ = nullptr;
  QSpinBox* delay_ = nullptr;
  QComboBox* errorCode_ = nullptr;
  QPushButton* errorNext_ = nullptr;
  QCheckBox* errorEvery_ = nullptr;
  QComboBox* garble_ = nullptr;
  QListWidget* traffic_ = nullptr;
};

// "50 49 30 31 0D  PI01↵": bytes as hex, then as text.
QString TrafficText(const std::string& bytes);

}  // namespace board_panel
