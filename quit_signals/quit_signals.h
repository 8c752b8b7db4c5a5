// Turns the signals that ask a program to end (SIGTERM from kill, timeout
// and `systemctl stop`; SIGINT from Ctrl-C; SIGHUP when its terminal goes)
// into a call on the Qt thread, so that the program ends the way it chooses:
// the panel as closing it does, the station's window by aborting its runs.
//
// Contract: at most one QuitSignals exists at a time. Construct it on the
// thread whose event loop should hear the signals; any thread may take them
// (a self-pipe, so no signal mask has to be set before threads start).
// `onSignal(number)` runs on that thread from its event loop, once per signal
// received. The destructor puts back the handlers that were there before.
// When no pipe can be made, ok() is false and the signals keep their
// default action.
#pragma once

#include <QObject>

#include <csignal>
#include <functional>
#include <vector>

class QSocketNotifier;

namespace quit_signals {

class QuitSignals : public QObject {
 public:
  QuitSignals(const std::vector<int>& numbers, std::function<void(int)> onSignal, QObject* parent = nullptr);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  bool ok() const { return notifier_ != nullptr; }

 private:
  void Drain();

  std::function<void(int)> onSignal_;
  std::vector<std::pair<int, struct sigaction>> previous_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quit_signals
