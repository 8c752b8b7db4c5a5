// The board's firmware as a plain object: bytes in, reply bytes out.
//
// The model has no I/O, no threads and no globals, so the simulated USB
// library, the emulated-device tests and tools can all run it. It collects
// bytes into frames up to a carriage return and answers each frame the way
// the board does (see docs/board-protocol.md):
//   PD pp dd   -> PD pp dd        PO pp vv -> PO pp vv     PI pp -> PI pp vv
//   MD mm      -> MD mm           AD cc    -> AD cc vvvv
//   LD ll cc nn text -> LD ll cc nn          refused  -> ER ee
// Every reply ends with a carriage return. In no-reply mode PD, PO, MD and
// LD are answered with nothing at all; PI and AD always are. The fields,
// their ranges, the modes and the silent commands are the rows of
// board_facts/commands.h; what each command does is Execute's.
//
// The state a powered board keeps (mode, options, directions, latches, LCD,
// the outside world) can be saved as text and restored, so that a board can
// outlive the program that drives it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"

namespace board_sim {

using Mode = board_facts::Mode;

class BoardModel {
 public:
  BoardModel();

  // Feeds bytes as they arrive on the wire; returns one reply per frame
  // they complete that the board answers, in order, each ending with its
  // carriage return (none when no frame completes or none is answered).
  std::vector<std::string> Receive(const std::string& bytes);

  // Back to the power-on state. The outside world (input levels, wiring,
  // A/D inputs) is not part of the board and stays as it is.
  void PowerOn();

  // The board's state.
  Mode CurrentMode() const { return mode_; }
  bool ChecksumMode() const { return checksumMode_; }
  bool NoReplyMode() const { return noReplyMode_; }
  std::uint8_t Direction(int port) const { return direction_[port]; }
  std::uint8_t Latch(int port) const { return latch_[port]; }
  // What PI reads: outputs their latch, inputs what drives them.
  std::uint8_t Levels(int port) const;
  std::string LcdLine(int line) const { return lcd_[line]; }

  // The outside world.
  void SetInputLevels(int port, std::uint8_t levels) { outside_[port] = levels; }
  std::uint8_t InputLevels(int port) const { return outside_[port]; }
  void SetLoopback(bool wired) { loopback_ = wired; }
  bool Loopback() const { return loopback_; }
  void SetAdcValue(int channel, std::uint16_t value) { adc_[channel] = value & board_facts::kAdMaximum; }
  // Lines held at a level from outside, stronger than any driver (a line
  // shorted to ground or supply, a stuck test fixture): each line of `mask`
  // reads its bit of `levels`, input or output. On the loopback plug B and C
  // share their wires, so a hold on one is seen on the other too.
  void HoldLines(int port, std::uint8_t mask, std::uint8_t levels) {
    heldMask_[port] = mask;
    heldLevels_[port] = levels & mask;
  }
  std::uint16_t AdcValue(int channel) const { return adc_[channel]; }
  // The outside world of `other` (inputs, wiring, A/D inputs, held lines)
  // around this board's own state.
  void TakeOutsideWorldOf(const BoardModel& other) {
    outside_ = other.outside_;
    loopback_ = other.loopback_;
    adc_ = other.adc_;
    heldMask_ = other.heldMask_;
    heldLevels_ = other.heldLevels_;
  }

  // The board's state and outside world as lines of text ("key value"),
  // headed by a format line; a frame half received is not kept.
  std::string Saved() const;
  // A board from Saved()'s text; nullopt with the cause in `why` when the
  // text is not a whole, valid saved board (then nothing is trusted).
  static std::optional<BoardModel> FromSaved(const std::string& text, std::string& why);

 private:
  // One line of the saved text: its key, how it is written and read back.
  struct SavedEntry;
  static const std::vector<SavedEntry>& SavedEntries();

  std::string HandleFrame(const std::string& frame);
  std::string Execute(const std::string& text, bool& silent);
  void WriteLcd(int line, int column, const std::string& text);
  std::uint8_t WireLevels(int port) const;

  std::string pending_;
  bool overflow_ = false;

  Mode mode_ = Mode::Pio;
  bool checksumMode_ = false;
  bool noReplyMode_ = false;
  std::array<std::uint8_t, board_facts::kPorts> direction_{};
  std::array<std::uint8_t, board_facts::kPorts> latch_{};
  std::array<std::string, board_facts::kLcdLines> lcd_;

  std::array<std::uint8_t, board_facts::kPorts> outside_{};
  bool loopback_ = true;
  std::array<std::uint16_t, board_facts::kAdChannels> adc_{};
  std::array<std::uint8_t, board_facts::kPorts> heldMask_{};
  std::array<std::uint8_t, board_facts::kPorts> heldLevels_{};
};

// A refusal as the board sends it: board_facts::ErrorText and the carriage
// return.
std::string ErrorReply(int code);

}  // namespace board_sim
