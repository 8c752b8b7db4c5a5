/*
 * Builds the board's command texts and takes its replies apart, with codes and lengths coming from
 * the rows in board_facts. Most builders go through CommandText; the two that send typed port
 * digits join their text themselves, because those digits are passed on as characters. The readers
 * of values share CommandValue, which settles whether a reply is long enough.
 */
#include "protocol/commands.h"

#include <array>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "protocol/command_text.h"
#include "protocol/frame.h"

namespace protocol {

namespace {

// A command's code, taken from its row so that a code the board does not have cannot be written here.
CString Code(const board_facts::CommandFacts& command) { return command.code; }

}  // namespace

CString CommandText(const board_facts::CommandFacts& command, std::span<const int> fields, const CString& text) {
  CString result = Code(command);
  for (const int field : fields) result += Hex02(field);
  if (command.TakesText()) result += text;
  return result;
}

std::optional<CString> CommandValue(const board_facts::CommandFacts& command, const CString& reply) {
  // Past this test the whole value is present, so substr can neither throw nor come back short.
  if (reply.size() < command.ReplyLength()) return std::nullopt;
  return reply.substr(command.EchoLength(), command.valueLength);
}

int ModeByte(int mode, bool checksum, bool noReply) {
  int modeByte = mode;
  if (checksum) modeByte |= kModeChecksum;
  if (noReply) modeByte |= kModeNoReply;
  return modeByte;
}

CString ModeCommand(int modeByte) { return CommandText(board_facts::Command("MD"), std::array{modeByte}); }

CString PortDirectionCommand(int port, const CString& direction) {
  // "5" becomes "005" and then "05"; "1F" becomes "001F" and then "1F"; an empty direction gives
  // "00".
  return Code(board_facts::Command("PD")) + Hex02(port) + UpperAscii(LastBytes("00" + direction, 2));
}

CString PortOutputCommand(int port, const CString& value) {
  return Code(board_facts::Command("PO")) + Hex02(port) + UpperAscii(LastBytes(value, 2));
}

CString PortInputCommand(int port) { return CommandText(board_facts::Command("PI"), std::array{port}); }

CString AdCommand(int channel) { return CommandText(board_facts::Command("AD"), std::array{channel}); }

CString LcdCommand(int startPosition, const CString& text) {
  const std::array fields{startPosition / board_facts::kLcdColumns, startPosition % board_facts::kLcdColumns,
                          static_cast<int>(text.size())};
  return CommandText(board_facts::Command("LD"), fields, text);
}

bool PortValueField(const CString& reply, CString& value) {
  const std::optional<CString> field = CommandValue(board_facts::Command("PI"), reply);
  if (!field) return false;
  value = *field;
  return true;
}

bool AdValueField(const CString& reply, int& value) {
  const std::optional<CString> field = CommandValue(board_facts::Command("AD"), reply);
  // A short reply ends the test before ParseHexValue runs, so `value` is not touched.
  return field && ParseHexValue(*field, value);
}

std::optional<BoardError> ParseBoardError(const CString& reply) {
  const auto code = board_facts::ErrorCodeOf(reply);
  if (!code) return std::nullopt;
  const board_facts::BoardErrorFacts* known = board_facts::FindBoardError(*code);
  // A code without a row is still reported as a board error, with a general meaning.
  return BoardError{*code, known ? known->meaning : "an error this tool does not know"};
}

}  // namespace protocol
