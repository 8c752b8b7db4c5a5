// The texts of the board's commands (board_facts/commands.h) and the fields of the two replies
// that carry values: the one definition the console and the command-line
// tool share. Pure functions, no I/O.
//
// Ports are 0..2 for A..C, channels 0..7, LCD positions count characters
// from the top left (20 per line). Texts are code page bytes; nothing here
// validates what a caller passes beyond what the wire format itself needs.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "board_facts/commands.h"
#include "platform/cstring.h"

namespace protocol {

inline constexpr int kModeChecksum = board_facts::kModeChecksum;  // frames carry a checksum
inline constexpr int kModeNoReply = board_facts::kModeNoReply;    // PD, PO, MD and LD are not answered

// Any row's command text: its code, each field as two upper-case hex digits
// (Hex02), then the text (a row without text takes none). The fields are the
// frame's own, a TextLength among them; nothing is checked.
CString CommandText(const board_facts::CommandFacts& command, std::span<const int> fields, const CString& text = {});
// The value characters of a reply to the row's command (after the echo, as
// long as the row says), nullopt when the reply is shorter.
std::optional<CString> CommandValue(const board_facts::CommandFacts& command, const CString& reply);

// The mode byte MD announces: mode 0 PIO, 1 ADC, 2 STN, and the two options.
int ModeByte(int mode, bool checksum, bool noReply);
CString ModeCommand(int modeByte);
// PD: one typed digit means its low nibble, so the direction is padded with
// "00" before its last two bytes are taken; lower-case letters are raised.
CString PortDirectionCommand(int port, const CString& direction);
// PO: the last two bytes of the value, lower-case letters raised.
CString PortOutputCommand(int port, const CString& value);
CString PortInputCommand(int port);
CString AdCommand(int channel);
// LD: line and column of the start position (C division), the text's length
// in bytes and the text.
CString LcdCommand(int startPosition, const CString& text);

// The shortest replies PI and AD can be taken apart from.
inline constexpr std::size_t kPortReplyLength = board_facts::Command("PI").ReplyLength();  // "PIpp" and two value digits
inline constexpr std::size_t kAdReplyLength = board_facts::Command("AD").ReplyLength();    // "ADcc" and four value digits

// PI: the two characters at positions 4 and 5; false when the reply is shorter.
bool PortValueField(const CString& reply, CString& value);
// AD: positions 4 to 7 read as "%X"; false when the reply is shorter or holds
// no digit there (value is then left as it was).
bool AdValueField(const CString& reply, int& value);

// A refusal "ERee" (ee two hex digits, board_facts::ErrorCodeOf): the code
// and what it means on this board.
struct BoardError {
  int code;
  const char* meaning;
};
std::optional<BoardError> ParseBoardError(const CString& reply);

}  // namespace protocol
