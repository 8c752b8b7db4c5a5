#include "board_sim/board_model.h"

#include <cmath>
#include <cstdio>

namespace board_sim {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hex digits at pos, either case; -1 when they are not.
int HexByte(const std::string& text, std::size_t pos) {
  if (pos + 2 > text.size()) return -1;
  const int hi = HexDigit(text[pos]), lo = HexDigit(text[pos + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

std::string Hex2(unsigned value) {
  char out[8];
  std::snprintf(out, sizeof out, "%02X", value & 0xFF);
  return out;
}

std::string Hex4(unsigned value) {
  char out[8];
  std::snprintf(out, sizeof out, "%04X", value & 0xFFFF);
  return out;
}

}  // namespace

std::string ErrorReply(int code) { return "ER" + Hex2(static_cast<unsigned>(code)) + "\r"; }

BoardModel::BoardModel() {
  outside_.fill(0xFF);  // undriven lines read 1 (pull-ups)
  for (int k = 0; k < kChannels; ++k) adc_[k] = static_cast<std::uint16_t>(std::lround(k * 1023.0 / 7.0));
  PowerOn();
}

void BoardModel::PowerOn() {
  pending_.clear();
  overflow_ = false;
  mode_ = Mode::Pio;
  checksumMode_ = false;
  noReplyMode_ = false;
  direction_.fill(0xFF);
  latch_.fill(0x00);
  lcd_.fill(std::string(kLcdColumns, ' '));
}

std::string BoardModel::Receive(const std::string& bytes) {
  std::string replies;
  for (const char c : bytes) {
    if (c == '\n') continue;  // a line feed before the carriage return is ignored
    if (c != '\r') {
      if (pending_.size() >= kMaxFrame) {
        overflow_ = true;  // keep discarding up to the carriage return
      } else {
        pending_ += c;
      }
      continue;
    }
    const bool tooLong = overflow_;
    const std::string frame = pending_;
    pending_.clear();
    overflow_ = false;
    if (tooLong) {
      // The code is known even for an over-long frame: the silent commands stay silent.
      const std::string code = frame.substr(0, 2);
      const bool silentCode = code == "PD" || code == "PO" || code == "MD" || code == "LD";
      if (!(noReplyMode_ && silentCode)) replies += ErrorReply(kTooLong);
      continue;
    }
    replies += HandleFrame(frame);
  }
  return replies;
}

std::string BoardModel::HandleFrame(const std::string& frame) {
  const std::string code = frame.substr(0, 2);
  const bool silentCode = code == "PD" || code == "PO" || code == "MD" || code == "LD";

  // An MD frame says by its own mode byte whether it carries a checksum.
  bool withChecksum = checksumMode_;
  if (code == "MD") {
    const int modeByte = HexByte(frame, 2);
    if (modeByte >= 0) withChecksum = (modeByte & 0x80) != 0;
  }

  std::string text = frame;
  std::string reply;
  bool silent = noReplyMode_ && silentCode;
  if (withChecksum) {
    const int given = frame.size() >= 2 ? HexByte(frame, frame.size() - 2) : -1;
    text = frame.size() >= 2 ? frame.substr(0, frame.size() - 2) : std::string();
    unsigned sum = 0;
    for (const char c : text) sum += static_cast<unsigned char>(c);
    if (given < 0 || static_cast<unsigned>(given) != (sum & 0xFF)) {
      return silent ? std::string() : ErrorReply(kChecksum);
    }
  }
  reply = Execute(text, silent);
  return silent ? std::string() : reply;
}

std::string BoardModel::Execute(const std::string& text, bool& silent) {
  const std::string code = text.substr(0, 2);
  if (code == "PD" || code == "PO") {
    const int port = HexByte(text, 2), value = HexByte(text, 4);
    if (text.size() != 6 || port < 0 || port > 2 || value < 0) return ErrorReply(kMalformed);
    if (port == 0 && mode_ != Mode::Pio) return ErrorReply(kWrongMode);
    (code == "PD" ? direction_ : latch_)[port] = static_cast<std::uint8_t>(value);
    return text + "\r";
  }
  if (code == "PI") {
    const int port = HexByte(text, 2);
    if (text.size() != 4 || port < 0 || port > 2) return ErrorReply(kMalformed);
    if (port == 0 && mode_ != Mode::Pio) return ErrorReply(kWrongMode);
    return text + Hex2(Levels(port)) + "\r";
  }
  if (code == "MD") {
    const int modeByte = HexByte(text, 2);
    if (text.size() != 4 || modeByte < 0 || (modeByte & 0x3F) > 2) return ErrorReply(kMalformed);
    mode_ = static_cast<Mode>(modeByte & 0x3F);
    checksumMode_ = (modeByte & 0x80) != 0;
    noReplyMode_ = (modeByte & 0x40) != 0;
    silent = noReplyMode_;  // the mode byte just accepted decides
    return text + "\r";
  }
  if (code == "AD") {
    const int channel = HexByte(text, 2);
    if (text.size() != 4 || channel < 0 || channel >= kChannels) return ErrorReply(kMalformed);
    if (mode_ != Mode::Adc) return ErrorReply(kWrongMode);
    return text + Hex4(adc_[channel]) + "\r";
  }
  if (code == "LD") {
    const int line = HexByte(text, 2), column = HexByte(text, 4), length = HexByte(text, 6);
    if (text.size() < 8 || line < 0 || line >= kLcdLines || column < 0 || column >= kLcdColumns || length < 0 ||
        text.size() - 8 != static_cast<std::size_t>(length)) {
      return ErrorReply(kMalformed);
    }
    if (mode_ != Mode::Stn) return ErrorReply(kWrongMode);
    WriteLcd(line, column, text.substr(8));
    return text.substr(0, 8) + "\r";
  }
  return ErrorReply(kUnknownCommand);
}

void BoardModel::WriteLcd(int line, int column, const std::string& text) {
  int position = line * kLcdColumns + column;
  for (const char c : text) {
    if (position >= kLcdLines * kLcdColumns) break;  // past the last line: dropped
    lcd_[position / kLcdColumns][position % kLcdColumns] = c;
    ++position;
  }
}

std::uint8_t BoardModel::WireLevels(int port) const {
  // Ports B and C wired line to line: a line driven by one or both ports
  // carries the AND of the driving latches; an undriven line is pulled up.
  if (port == 0 || !loopback_) return outside_[port];
  const int other = port == 1 ? 2 : 1;
  std::uint8_t levels = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << bit);
    bool level = true;
    for (const int p : {port, other}) {
      if (!(direction_[p] & mask)) level = level && (latch_[p] & mask);
    }
    if (level) levels |= mask;
  }
  return levels;
}

std::uint8_t BoardModel::Levels(int port) const {
  const std::uint8_t wire = WireLevels(port);
  std::uint8_t levels;
  if (port != 0 && loopback_) {
    levels = wire;  // outputs read the wire they drive
  } else {
    // Unwired: outputs read their latch, inputs what the outside drives.
    levels = static_cast<std::uint8_t>((direction_[port] & wire) | (~direction_[port] & latch_[port]));
  }
  // Holds from outside win; on the plug a wire held at either end is held.
  std::uint8_t mask = heldMask_[port];
  std::uint8_t held = heldLevels_[port];
  if (port != 0 && loopback_) {
    const int other = port == 1 ? 2 : 1;
    const std::uint8_t both = static_cast<std::uint8_t>(mask & heldMask_[other]);
    held = static_cast<std::uint8_t>((held & ~heldMask_[other]) | (heldLevels_[other] & ~mask) |
                                     (held & heldLevels_[other] & both));
    mask |= heldMask_[other];
  }
  return static_cast<std::uint8_t>((levels & ~mask) | (held & mask));
}

}  // namespace board_sim
