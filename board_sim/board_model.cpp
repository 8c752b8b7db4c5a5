/*
 * Models the board as a program talking to it sees it: bytes go in, replies come out, and the
 * ports, modes and LCD change in between. Receive cuts the bytes into frames at carriage returns,
 * HandleFrame checks the checksum and decides whether the answer is withheld, and Execute checks
 * the fields against the command table and carries the command out. Port levels are not stored but
 * worked out at each read from direction, latch, outside levels, loopback plug and holds. Saving
 * and restoring both go through one table of entries, so the two stay in step.
 */
#include "board_sim/board_model.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "bytes/hex.h"
#include "bytes/numbers.h"

namespace board_sim {

namespace {

std::string Hex2(unsigned value) { return bytes::HexUpper(value & 0xFF, 2); }

// Whether the board in no-reply mode leaves a frame with this text unanswered.
bool UnansweredInNoReply(const std::string& frame) {
  // A code the table does not hold counts as answered, so its error reply goes out even in
  // no-reply mode.
  const board_facts::CommandFacts* command = board_facts::FindCommand(frame);
  return command && command->UnansweredInNoReply();
}

// Whether `command` is the table's row for a code; a code the table does not hold does not compile.
bool Is(const board_facts::CommandFacts& command, const board_facts::CommandFacts& row) { return &command == &row; }

}  // namespace

std::string ErrorReply(int code) { return board_facts::ErrorText(code) + "\r"; }

BoardModel::BoardModel() {
  outside_.fill(0xFF);  // undriven lines read 1 (pull-ups)
  // Spreads the channels evenly from 0 to kAdMaximum, which needs at least two of them. With eight
  // channels and a maximum of 1023, channel 1 would get 1023 / 7 = 146.1, stored as 146.
  for (int k = 0; k < board_facts::kAdChannels; ++k) adc_[k] = static_cast<std::uint16_t>(std::lround(k * static_cast<double>(board_facts::kAdMaximum) / (board_facts::kAdChannels - 1)));
  PowerOn();
}

// Resets only what is the board's own, a half-received frame included. Outside levels, A/D inputs,
// loopback plug and holds stay as they are.
void BoardModel::PowerOn() {
  pending_.clear();
  overflow_ = false;
  mode_ = Mode::Pio;
  checksumMode_ = false;
  noReplyMode_ = false;
  // A 1 bit makes a line an input, so after power-on no line is driven, and the latches do not
  // show until a line becomes an output.
  direction_.fill(0xFF);
  latch_.fill(0x00);
  // Each line must be kLcdColumns long from the start: WriteLcd overwrites cells and never
  // lengthens the string.
  lcd_.fill(std::string(board_facts::kLcdColumns, ' '));
}

// `pending_` and `overflow_` outlive the call, so "PI" in one call and "01" with the carriage
// return in the next make one frame. One call may also end several frames; their replies come back
// in order, and an unanswered frame adds no entry.
std::vector<std::string> BoardModel::Receive(const std::string& bytes) {
  std::vector<std::string> replies;
  for (const char c : bytes) {
    if (c == '\n') continue;  // a line feed before the carriage return is ignored
    if (c != '\r') {
      // A frame of exactly kMaxFrameBeforeCr characters still passes; one more sets the flag. The
      // characters already kept stay, so the command code can be looked up at the carriage return.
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
  // This has to be settled before the mode changes: an MD that turns checksums on already carries
  // one, and an MD that turns them off has none. If the mode byte cannot be read, the current mode
  // decides.
  if (frame.compare(0, 2, board_facts::Command("MD").code) == 0) {
    const int modeByte = bytes::HexByteAt(frame, 2);
    if (modeByte >= 0) withChecksum = (modeByte & board_facts::kModeChecksum) != 0;
  }

  std::string text = frame;
  std::string reply;
  // Judged by the mode in force when the frame came; Execute overrides it for an accepted MD.
  bool silent = noReplyMode_ && UnansweredInNoReply(frame);
  if (withChecksum) {
    // The last two characters are the low byte of the sum of those before them. For "PI01" that is
    // 50 + 49 + 30 + 31 = FA in hex, so the frame is "PI01FA". A frame of fewer than two
    // characters fails here.
    const int given = frame.size() >= 2 ? bytes::HexByteAt(frame, frame.size() - 2) : -1;
    text = frame.size() >= 2 ? frame.substr(0, frame.size() - 2) : std::string();
    unsigned sum = 0;
    for (const char c : text) sum += static_cast<unsigned char>(c);
    if (given < 0 || static_cast<unsigned>(given) != (sum & 0xFF)) {
      return silent ? std::string() : ErrorReply(board_facts::kChecksum);
    }
  }
  reply = Execute(text, silent);
  // Silence covers errors too: a command that goes unanswered gives no sign of having been
  // refused. Replies carry no checksum of their own.
  return silent ? std::string() : reply;
}

std::string BoardModel::Execute(const std::string& text, bool& silent) {
  const board_facts::CommandFacts* command = board_facts::FindCommand(text);
  if (!command) return ErrorReply(board_facts::kUnknownCommand);

  // The fields, each in its range; any text after them as long as its length field says.
  const std::size_t echoLength = command->EchoLength();
  // Without text the length must match exactly. With text this is only the minimum; the exact
  // length is checked at the TextLength field.
  bool wellFormed = command->TakesText() ? text.size() >= echoLength : text.size() == echoLength;
  std::array<int, board_facts::kMaxFields> field{};
  board_facts::ModeSet modes = command->modes;
  for (std::size_t i = 0; i < command->fieldCount; ++i) {
    const board_facts::FieldKind kind = command->fieldKinds[i];
    field[i] = bytes::HexByteAt(text, 2 + i * board_facts::kFieldDigits);
    wellFormed = wellFormed && board_facts::FieldAccepts(kind, field[i]);
    // Stops before a rejected value is used as a length or a port. Past this point the text is at
    // least echoLength long, so the subtraction below cannot wrap.
    if (!wellFormed) break;
    if (kind == board_facts::FieldKind::TextLength) wellFormed = text.size() - echoLength == static_cast<std::size_t>(field[i]);
    // Narrows the row's modes to those the port allows as well; the command runs only in a mode
    // that both permit.
    if (kind == board_facts::FieldKind::Port) modes &= board_facts::PortModes(field[i]);
  }
  if (!wellFormed) return ErrorReply(board_facts::kMalformed);
  if (!(modes & board_facts::ModeBit(mode_))) return ErrorReply(board_facts::kWrongMode);

  // The reply echoes code and fields, then the value.
  const std::string echo = text.substr(0, echoLength);
  // The whole byte is stored, whatever the lines' directions. A latch bit written while its line
  // is an input shows up once PD makes the line an output. FieldAccepts has already vetted the
  // port used as index.
  if (Is(*command, board_facts::Command("PD")) || Is(*command, board_facts::Command("PO"))) {
    (Is(*command, board_facts::Command("PD")) ? direction_ : latch_)[field[0]] = static_cast<std::uint8_t>(field[1]);
    return echo + "\r";
  }
  if (Is(*command, board_facts::Command("PI"))) return echo + bytes::HexUpper(Levels(field[0]), static_cast<int>(command->valueLength)) + "\r";
  if (Is(*command, board_facts::Command("MD"))) {
    mode_ = static_cast<Mode>(field[0] & board_facts::kModeNumberMask);
    checksumMode_ = (field[0] & board_facts::kModeChecksum) != 0;
    noReplyMode_ = (field[0] & board_facts::kModeNoReply) != 0;
    // So an MD that turns no-reply on is itself unanswered, and one that turns it off is answered.
    // A refused MD never gets here and follows the old mode.
    silent = noReplyMode_;  // the mode byte just accepted decides
    return echo + "\r";
  }
  if (Is(*command, board_facts::Command("AD"))) return echo + bytes::HexUpper(adc_[field[0]], static_cast<int>(command->valueLength)) + "\r";
  if (Is(*command, board_facts::Command("LD"))) {
    // The text starts right after the fields and is left out of the echo.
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
    // A direction bit of 0 means the port drives the line. With both ports all outputs and latches
    // F0 and 3C, the wire reads 30; with one of them all inputs, it reads the other's latch. The
    // outside levels play no part here.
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
  // Example without the plug: direction 0F, outside 3C and latch A5 give 0C from the inputs and A0
  // from the outputs, together AC.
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
    // A line held at one end takes that end's level; held at both, it is 1 only if both say 1.
    // With mask 0F and levels 0A here, and mask 3C and levels 18 at the other port, the parts are
    // 02, 10 and 08, together 1A.
    held = static_cast<std::uint8_t>((held & ~heldMask_[other]) | (heldLevels_[other] & ~mask) |
                                     (held & heldLevels_[other] & both));
    // Widened last, because the lines above need this port's own mask.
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
  // Empty words are kept: a doubled or trailing space adds one, which upsets the count the callers
  // check. Empty text gives one empty word, not none.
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
    // Each word must be exactly two digits. `out` is filled along the way, so its first values may
    // have changed when this returns false.
    const int value = words[i].size() == 2 ? bytes::HexByteAt(words[i], 0) : -1;
    if (value < 0) return false;
    out[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

std::string Flag(bool on) { return on ? "1" : "0"; }

bool ParseFlag(const std::string& text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

}  // namespace

struct BoardModel::SavedEntry {
  // Must be unique and hold no space: FromSaved cuts the line at its first space and takes the
  // first entry that matches.
  std::string key;
  std::function<std::string(const BoardModel&)> write;
  // False when the value is not valid; `board` may then be half changed.
  std::function<bool(const std::string& value, BoardModel& board)> read;
};

// The saved text's entries, one line each in this order; every one must be
// present when read back. A new piece of state is one row here.
const std::vector<BoardModel::SavedEntry>& BoardModel::SavedEntries() {
  // Built once, at first use. The functions capture members and line numbers, not a board, so one
  // list serves every model.
  static const std::vector<SavedEntry> entries = [] {
    using Ports = std::array<std::uint8_t, board_facts::kPorts> BoardModel::*;
    const auto ports = [](const char* key, Ports member) {
      return SavedEntry{key, [member](const BoardModel& b) { return HexRow(b.*member); },
                        [member](const std::string& v, BoardModel& b) { return ParseHexRow(v, b.*member); }};
    };
    const auto flag = [](const char* key, bool BoardModel::*member) {
      return SavedEntry{key, [member](const BoardModel& b) { return Flag(b.*member); },
                        [member](const std::string& v, BoardModel& b) { return ParseFlag(v, b.*member); }};
    };
    std::vector<SavedEntry> list;
    list.push_back({"mode", [](const BoardModel& b) { return std::to_string(static_cast<int>(b.mode_)); },
                    [](const std::string& v, BoardModel& b) {
                      // The limit keeps the cast below within the known modes.
                      const auto mode = bytes::ParseDigits(v, bytes::Base::Decimal, 1, board_facts::kModeCount - 1);
                      if (!mode) return false;
                      b.mode_ = static_cast<Mode>(*mode);
                      return true;
                    }});
    list.push_back(flag("checksum", &BoardModel::checksumMode_));
    list.push_back(flag("no-reply", &BoardModel::noReplyMode_));
    list.push_back(ports("direction", &BoardModel::direction_));
    list.push_back(ports("latch", &BoardModel::latch_));
    for (int lcdLine = 0; lcdLine < board_facts::kLcdLines; ++lcdLine) {
      const auto line = static_cast<std::size_t>(lcdLine);
      list.push_back({"lcd" + std::to_string(line),
                      [line](const BoardModel& b) { return bytes::HexBytes(b.lcd_[line], ""); },
                      [line](const std::string& v, BoardModel& b) {
                        // Two hex digits per cell let any byte value fit on the line. The length
                        // check keeps the restored line at full width, which WriteLcd's indexing
                        // needs.
                        if (v.size() != 2 * board_facts::kLcdColumns) return false;
                        std::string cells;
                        for (std::size_t i = 0; i < v.size(); i += 2) {
                          const int cell = bytes::HexByteAt(v, i);
                          if (cell < 0) return false;
                          cells += static_cast<char>(cell);
                        }
                        // Assigned only once every cell has been read.
                        b.lcd_[line] = cells;
                        return true;
                      }});
    }
    list.push_back(ports("inputs", &BoardModel::outside_));
    list.push_back(flag("loopback", &BoardModel::loopback_));
    list.push_back({"adc",
                    [](const BoardModel& b) {
                      std::string out;
                      for (const auto value : b.adc_) out += (out.empty() ? "" : " ") + std::to_string(value);
                      return out;
                    },
                    [](const std::string& v, BoardModel& b) {
                      const auto words = Words(v);
                      if (words.size() != board_facts::kAdChannels) return false;
                      for (std::size_t k = 0; k < words.size(); ++k) {
                        const auto level = bytes::ParseDigits(words[k], bytes::Base::Decimal, 4, board_facts::kAdMaximum);
                        if (!level) return false;
                        b.adc_[k] = static_cast<std::uint16_t>(*level);
                      }
                      return true;
                    }});
    list.push_back(ports("held-mask", &BoardModel::heldMask_));
    list.push_back(ports("held-levels", &BoardModel::heldLevels_));
    return list;
  }();
  return entries;
}

// A frame still being received is not among the entries, so a restored board starts with none
// pending.
std::string BoardModel::Saved() const {
  std::string out;
  for (const auto& entry : SavedEntries()) out += entry.key + " " + entry.write(*this) + "\n";
  return out;
}

std::optional<BoardModel> BoardModel::FromSaved(const std::string& text, std::string& why) {
  const auto& entries = SavedEntries();
  // Filled entry by entry and handed out only after all checks pass, so a half-read board never
  // reaches the caller.
  BoardModel board;
  std::vector<bool> seen(entries.size(), false);
  std::size_t start = 0;
  while (start < text.size()) {
    // Saved ends each line with a newline, so a line without one means the text was cut off.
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
    std::size_t k = 0;
    while (k < entries.size() && entries[k].key != key) ++k;
    if (k == entries.size()) {
      why = "unknown entry '" + key + "'";
      return std::nullopt;
    }
    // Lines may come in any order, but each entry exactly once; a repeat is refused rather than
    // letting the last one win.
    if (seen[k]) {
      why = "'" + key + "' given twice";
      return std::nullopt;
    }
    seen[k] = true;
    if (!entries[k].read(value, board)) {
      why = "'" + line + "' is not a valid entry";
      return std::nullopt;
    }
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) {
    why = "entries are missing";
    return std::nullopt;
  }
  // Waits until all lines are read, since mask and levels may come in either order. Levels are
  // kept within the mask: mask 0F with levels 3C becomes 0C.
  for (int port = 0; port < board_facts::kPorts; ++port) board.heldLevels_[port] &= board.heldMask_[port];
  return board;
}

}  // namespace board_sim
