#include "protocol/commands.h"

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "protocol/command_text.h"
#include "protocol/frame.h"

namespace protocol {

namespace {

// A command's code, taken from its row so that a code the board does not have cannot be written here.
CString Code(const board_facts::CommandFacts& command) { return command.code; }

}  // namespace

int ModeByte(int mode, bool checksum, bool noReply) {
  int modeByte = mode;
  if (checksum) modeByte |= kModeChecksum;
  if (noReply) modeByte |= kModeNoReply;
  return modeByte;
}

CString ModeCommand(int modeByte) { return Code(board_facts::Command("MD")) + Hex02(modeByte); }

CString PortDirectionCommand(int port, const CString& direction) {
  return Code(board_facts::Command("PD")) + Hex02(port) + UpperAscii(LastBytes("00" + direction, 2));
}

CString PortOutputCommand(int port, const CString& value) {
  return Code(board_facts::Command("PO")) + Hex02(port) + UpperAscii(LastBytes(value, 2));
}

CString PortInputCommand(int port) { return Code(board_facts::Command("PI")) + Hex02(port); }

CString AdCommand(int channel) { return Code(board_facts::Command("AD")) + Hex02(channel); }

CString LcdCommand(int startPosition, const CString& text) {
  CString command = Code(board_facts::Command("LD"));
  command += Hex02(startPosition / board_facts::kLcdColumns);
  command += Hex02(startPosition % board_facts::kLcdColumns);
  command += Hex02(static_cast<int>(text.size()));
  command += text;
  return command;
}

bool PortValueField(const CString& reply, CString& value) {
  if (reply.size() < kPortReplyLength) return false;
  value = reply.substr(board_facts::Command("PI").EchoLength(), board_facts::Command("PI").valueLength);
  return true;
}

bool AdValueField(const CString& reply, int& value) {
  if (reply.size() < kAdReplyLength) return false;
  return ParseHexValue(reply.substr(board_facts::Command("AD").EchoLength(), board_facts::Command("AD").valueLength), value);
}

std::optional<BoardError> ParseBoardError(const CString& reply) {
  const auto code = board_facts::ErrorCodeOf(reply);
  if (!code) return std::nullopt;
  const board_facts::BoardErrorFacts* known = board_facts::FindBoardError(*code);
  return BoardError{*code, known ? known->meaning : "an error this tool does not know"};
}

}  // namespace protocol
