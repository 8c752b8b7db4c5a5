// A Quorvel board emulated in user space with umockdev: a USB device
// 04D8:FF33 with bulk endpoints 0x01 and 0x81, whose firmware is the
// board's own model. Unmodified libusb code opens it and talks to it.
//
// The process must run with libumockdev-preload.so.0 preloaded from its start
// (see EnsureUmockdevPreload) and create the testbed before libusb starts.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace testing_support {

class EmulatedBoard {
 public:
  // The first board, on a testbed of its own.
  EmulatedBoard();
  // Another board on the first one's testbed (index 1, 2, ...), so one
  // process can hold several; it is instance `index` in bus order.
  EmulatedBoard(const EmulatedBoard& first, int index);
  // The first board, at a port path as Linux names it ("1-1.4": bus 1, port 4
  // of the hub on port 1; "2-3"), with the hubs on the way emulated too.
  explicit EmulatedBoard(const std::string& location);
  // Another board on the first one's testbed, at a port path of its own.
  EmulatedBoard(const EmulatedBoard& first, const std::string& location);
  ~EmulatedBoard();
  EmulatedBoard(const EmulatedBoard&) = delete;
  EmulatedBoard& operator=(const EmulatedBoard&) = delete;

  // Replies become readable this long after their frame arrived.
  void SetReplyDelay(std::chrono::milliseconds delay);
  // The next OUT transfer stalls (the endpoint answers with a STALL).
  void StallNextWrite();
  // The next IN transfer ends in a protocol error.
  void FailNextRead();
  // Pulls the board out: pending transfers fail, the device disappears.
  void Unplug();
  // Puts it back, powered on afresh.
  void Plug();
  // Back to the power-on state with nothing in flight and no faults armed.
  void PowerOn();
  // Number of frames the firmware has received.
  int FramesReceived() const;
  // Its port path, "BUS-PORT.PORT...".
  std::string Location() const;

  struct State;

 private:
  EmulatedBoard(const EmulatedBoard& first, const std::string& location, int devnum);
  std::unique_ptr<State> state_;
};

// Re-executes the current program with the umockdev preload library (and,
// in sanitizer builds, the sanitizer runtime before it) when it is missing.
// Call first thing in main.
void EnsureUmockdevPreload(int argc, char** argv);

}  // namespace testing_support
