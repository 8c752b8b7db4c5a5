#include "protocol/commands.h"

#include "protocol/command_text.h"
#include "protocol/frame.h"

namespace protocol {

int ModeByte(int mode, bool checksum, bool noReply) {
  int modeByte = mode;
  if (checksum) modeByte |= kModeChecksum;
  if (noReply) modeByte |= kModeNoReply;
  return modeByte;
}

CString ModeCommand(int modeByte) { return "MD" + Hex02(modeByte); }

CString PortDirectionCommand(int port, const CString& direction) {
  return "PD" + Hex02(port) + UpperAscii(LastBytes("00" + direction, 2));
}

CString PortOutputCommand(int port, const CString& value) {
  return "PO" + Hex02(port) + UpperAscii(LastBytes(value, 2));
}

CString PortInputCommand(int port) { return "PI" + Hex02(port); }

CString AdCommand(int channel) { return "AD" + Hex02(channel); }

CString LcdCommand(int startPosition, const CString& text) {
  CString command = "LD";
  command += Hex02(startPosition / kLcdColumns);
  command += Hex02(startPosition % kLcdColumns);
  command += Hex02(static_cast<int>(text.size()));
  command += text;
  return command;
}

bool PortValueField(const CString& reply, CString& value) {
  if (reply.size() < kPortReplyLength) return false;
  value = reply.substr(4, 2);
  return true;
}

bool AdValueField(const CString& reply, int& value) {
  if (reply.size() < kAdReplyLength) return false;
  return ParseHexValue(reply.substr(4, 4), value);
}

std::optional<BoardError> ParseBoardError(const CString& reply) {
  static const char* const kMeanings[] = {
      "unknown command code",
      "checksum wrong or missing",
      "a field is malformed or out of range",
      "not available in the current mode",
      "frame too long",
  };
  if (reply.size() < 4 || reply.compare(0, 2, "ER") != 0) return std::nullopt;
  const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -1; };
  const int high = digit(reply[2]), low = digit(reply[3]);
  if (high < 0 || low < 0) return std::nullopt;
  const int code = high * 10 + low;
  const bool known = code >= 1 && code <= 5;
  return BoardError{code, known ? kMeanings[code - 1] : "an error this tool does not know"};
}

}  // namespace protocol
