#include "board_sim/board_model.h"

#include <cmath>

#include "bytes/hex.h"
#include "bytes/numbers.h"

namespace board_sim {

namespace {

std::string Hex2(unsigned value) { return bytes::HexUpper(value & 0xFF, 2); }

// Whether the board in no-reply mode leaves a frame with this text unanswered.
bool UnansweredInNoReply(const std::string& frame) {
  const board_facts::CommandFacts* command = board_facts::FindCommand(frame);
  return command && command->unansweredInNoReply;
}

// Whether `command` is the table's row for a code; a code the table does not hold does not compile.
bool Is(const board_facts::CommandFacts& command, const board_facts::CommandFacts& row) { return &command == &row; }

}  // namespace

std::string ErrorReply(int code) { return board_facts::ErrorText(code) + "\r"; }

BoardModel::BoardModel() {
  outside_.fill(0xFF);  // undriven lines read 1 (pull-ups)
  for (int k = 0; k < board_facts::kAdChannels; ++k) adc_[k] = static_cast<std::uint16_t>(std::lround(k * static_cast<double>(board_facts::kAdMaximum) / (board_facts::kAdChannels - 1)));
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
  lcd_.fill(std::string(board_facts::kLcdColumns, ' '));
}

std::vector<std::string> BoardModel::Receive(const std::string& bytes) {
  std::vector<std::string> replies;
  for (const char c : bytes) {
    if (c == '\n') continue;  // a line feed before the carriage return is ignored
    if (c != '\r') {
      if (pending_.size() >= board_facts::kMaxFrameBeforeCr) {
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
      if (!(noReplyMode_ && UnansweredInNoReply(frame))) replies.push_back(ErrorReply(board_facts::kTooLong));
      continue;
    }
    std::string reply = HandleFrame(frame);
    if (!reply.empty()) replies.push_back(std::move(reply));
  }
  return replies;
}

std::string BoardModel::HandleFrame(const std::string& frame) {
  // An MD frame says by its own mode byte whether it carries a checksum.
  bool withChecksum = checksumMode_;
  if (frame.compare(0, 2, board_facts::Command("MD").code) == 0) {
    const int modeByte = bytes::HexByteAt(frame, 2);
    if (modeByte >= 0) withChecksum = (modeByte & board_facts::kModeChecksum) != 0;
  }

  std::string text = frame;
  std::string reply;
  bool silent = noReplyMode_ && UnansweredInNoReply(frame);
  if (withChecksum) {
    const int given = frame.size() >= 2 ? bytes::HexByteAt(frame, frame.size() - 2) : -1;
    text = frame.size() >= 2 ? frame.substr(0, frame.size() - 2) : std::string();
    unsigned sum = 0;
    for (const char c : text) sum += static_cast<unsigned char>(c);
    if (given < 0 || static_cast<unsigned>(given) != (sum & 0xFF)) {
      return silent ? std::string() : ErrorReply(board_facts::kChecksum);
    }
  }
  reply = Execute(text, silent);
  return silent ? std::string() : reply;
}

std::string BoardModel::Execute(const std::string& text, bool& silent) {
  const board_facts::CommandFacts* command = board_facts::FindCommand(text);
  if (!command) return ErrorReply(board_facts::kUnknownCommand);

  // The fields, each in its range; any text after them as long as its length field says.
  const std::size_t echoLength = command->EchoLength();
  bool wellFormed = command->text ? text.size() >= echoLength : text.size() == echoLength;
  std::array<int, board_facts::kMaxFields> field{};
  board_facts::ModeSet modes = command->modes;
  for (std::size_t i = 0; i < command->fieldCount; ++i) {
    const board_facts::FieldKind kind = command->fieldKinds[i];
    field[i] = bytes::HexByteAt(text, 2 + i * board_facts::kFieldDigits);
    wellFormed = wellFormed && board_facts::FieldAccepts(kind, field[i]);
    if (!wellFormed) break;
    if (kind == board_facts::FieldKind::TextLength) wellFormed = text.size() - echoLength == static_cast<std::size_t>(field[i]);
    if (kind == board_facts::FieldKind::Port) modes &= board_facts::PortModes(field[i]);
  }
  if (!wellFormed) return ErrorReply(board_facts::kMalformed);
  if (!(modes & board_facts::ModeBit(mode_))) return ErrorReply(board_facts::kWrongMode);

  // The reply echoes code and fields, then the value.
  const std::string echo = text.substr(0, echoLength);
  if (Is(*command, board_facts::Command("PD")) || Is(*command, board_facts::Command("PO"))) {
    (Is(*command, board_facts::Command("PD")) ? direction_ : latch_)[field[0]] = static_cast<std::uint8_t>(field[1]);
    return echo + "\r";
  }
  if (Is(*command, board_facts::Command("PI"))) return echo + bytes::HexUpper(Levels(field[0]), static_cast<int>(command->valueLength)) + "\r";
  if (Is(*command, board_facts::Command("MD"))) {
    mode_ = static_cast<Mode>(field[0] & board_facts::kModeNumberMask);
    checksumMode_ = (field[0] & board_facts::kModeChecksum) != 0;
    noReplyMode_ = (field[0] & board_facts::kModeNoReply) != 0;
    silent = noReplyMode_;  // the mode byte just accepted decides
    return echo + "\r";
  }
  if (Is(*command, board_facts::Command("AD"))) return echo + bytes::HexUpper(adc_[field[0]], static_cast<int>(command->valueLength)) + "\r";
  if (Is(*command, board_facts::Command("LD"))) {
    WriteLcd(field[0], field[1], text.substr(echoLength));
    return echo + "\r";
  }
  // A row the firmware does not carry out: the board does not know the command.
  return ErrorReply(board_facts::kUnknownCommand);
}

void BoardModel::WriteLcd(int line, int column, const std::string& text) {
  int position = line * board_facts::kLcdColumns + column;
  for (const char c : text) {
    if (position >= board_facts::kLcdLines * board_facts::kLcdColumns) break;  // past the last line: dropped
    lcd_[position / board_facts::kLcdColumns][position % board_facts::kLcdColumns] = c;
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

namespace board_sim {

namespace {

template <std::size_t N>
std::string HexRow(const std::array<std::uint8_t, N>& values) {
  std::string out;
  for (const auto v : values) out += (out.empty() ? "" : " ") + Hex2(v);
  return out;
}

// Splits "a b c" on single spaces.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t space = text.find(' ', start);
    words.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return words;
}

template <std::size_t N>
bool ParseHexRow(const std::string& text, std::array<std::uint8_t, N>& out) {
  const auto words = Words(text);
  if (words.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const int value = words[i].size() == 2 ? bytes::HexByteAt(words[i], 0) : -1;
    if (value < 0) return false;
    out[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

}  // namespace

std::string BoardModel::Saved() const {
  std::string out;
  out += "mode " + std::to_string(static_cast<int>(mode_)) + "\n";
  out += std::string("checksum ") + (checksumMode_ ? "1" : "0") + "\n";
  out += std::string("no-reply ") + (noReplyMode_ ? "1" : "0") + "\n";
  out += "direction " + HexRow(direction_) + "\n";
  out += "latch " + HexRow(latch_) + "\n";
  for (int line = 0; line < board_facts::kLcdLines; ++line) out += "lcd" + std::to_string(line) + " " + bytes::HexBytes(lcd_[line], "") + "\n";
  out += "inputs " + HexRow(outside_) + "\n";
  out += std::string("loopback ") + (loopback_ ? "1" : "0") + "\n";
  out += "adc";
  for (const auto value : adc_) out += " " + std::to_string(value);
  out += "\n";
  out += "held-mask " + HexRow(heldMask_) + "\n";
  out += "held-levels " + HexRow(heldLevels_) + "\n";
  return out;
}

std::optional<BoardModel> BoardModel::FromSaved(const std::string& text, std::string& why) {
  BoardModel board;
  std::vector<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      why = "the last line is cut short";
      return std::nullopt;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    for (const auto& s : seen) {
      if (s == key) {
        why = "'" + key + "' given twice";
        return std::nullopt;
      }
    }
    seen.push_back(key);
    bool ok = false;
    if (key == "mode") {
      ok = value.size() == 1 && value[0] >= '0' && value[0] <= '2';
      if (ok) board.mode_ = static_cast<Mode>(value[0] - '0');
    } else if (key == "checksum" || key == "no-reply" || key == "loopback") {
      ok = value == "0" || value == "1";
      (key == "checksum" ? board.checksumMode_ : key == "no-reply" ? board.noReplyMode_ : board.loopback_) = value == "1";
    } else if (key == "direction") {
      ok = ParseHexRow(value, board.direction_);
    } else if (key == "latch") {
      ok = ParseHexRow(value, board.latch_);
    } else if (key == "inputs") {
      ok = ParseHexRow(value, board.outside_);
    } else if (key == "held-mask") {
      ok = ParseHexRow(value, board.heldMask_);
    } else if (key == "held-levels") {
      ok = ParseHexRow(value, board.heldLevels_);
    } else if (key.size() == 4 && key.rfind("lcd", 0) == 0 && key[3] >= '0' && key[3] < '0' + board_facts::kLcdLines) {
      ok = value.size() == 2 * board_facts::kLcdColumns;
      std::string cells;
      for (std::size_t i = 0; ok && i < value.size(); i += 2) {
        const int cell = bytes::HexByteAt(value, i);
        ok = cell >= 0;
        cells += static_cast<char>(cell);
      }
      if (ok) board.lcd_[static_cast<std::size_t>(key[3] - '0')] = cells;
    } else if (key == "adc") {
      const auto words = Words(value);
      ok = words.size() == board_facts::kAdChannels;
      for (std::size_t k = 0; ok && k < words.size(); ++k) {
        const auto level = bytes::ParseDigits(words[k], bytes::Base::Decimal, 4, 0x3FF);
        ok = level.has_value();
        if (ok) board.adc_[k] = static_cast<std::uint16_t>(*level);
      }
    } else {
      why = "unknown entry '" + key + "'";
      return std::nullopt;
    }
    if (!ok) {
      why = "'" + line + "' is not a valid entry";
      return std::nullopt;
    }
  }
  // mode, checksum, no-reply, direction, latch, inputs, loopback, adc, held-mask, held-levels and the LCD lines
  if (seen.size() != 10 + board_facts::kLcdLines) {
    why = "entries are missing";
    return std::nullopt;
  }
  for (int port = 0; port < board_facts::kPorts; ++port) board.heldLevels_[port] &= board.heldMask_[port];
  return board;
}

}  // namespace board_sim
