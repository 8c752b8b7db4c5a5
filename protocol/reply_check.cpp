#include "protocol/reply_check.h"

#include <cctype>

#include "bytes/readable.h"
#include "board_facts/commands.h"
#include "protocol/commands.h"

namespace protocol {

namespace {

// Fields are hexadecimal: the board may echo "ff" as it was sent, or a
// caller may have sent "ff" that a board echoes raised.
bool SameField(char sent, char echoed) {
  return std::toupper(static_cast<unsigned char>(sent)) == std::toupper(static_cast<unsigned char>(echoed));
}

ReplyCheck NotAnswering(const CString& frameText, const CString& reply) {
  ReplyCheck check;
  check.sentence = "the reply \"" + bytes::EscapedText(reply) + "\" does not answer " + bytes::EscapedText(frameText);
  return check;
}

}  // namespace

ReplyCheck CheckReply(const CString& frameText, const CString& reply) {
  CString text = reply;
  if (!text.empty() && text.back() == '\r') text.pop_back();

  if (text.size() == 4 && text.compare(0, 2, "ER") == 0 && std::isxdigit(static_cast<unsigned char>(text[2])) &&
      std::isxdigit(static_cast<unsigned char>(text[3]))) {
    const auto error = ParseBoardError(text);
    ReplyCheck check;
    check.error = Error::BoardError;
    check.errorCode = error->code;
    check.sentence = "the board answered " + text + ": " + error->meaning;
    return check;
  }

  // How much of the frame its reply echoes, and the value that follows.
  const board_facts::CommandFacts* shape = board_facts::FindCommand(frameText);
  if (!shape) {
    // A code the board does not have: it can only be refused, or echoed by
    // something that is not this board.
    if (frameText.size() < 2 || text.compare(0, 2, frameText.substr(0, 2)) != 0) return NotAnswering(frameText, text);
    ReplyCheck check;
    check.error = Error::None;
    check.value = text.substr(2);
    return check;
  }
  const std::size_t echoLength = shape->EchoLength();
  if (frameText.size() < echoLength || text.size() != shape->ReplyLength() ||
      text.compare(0, 2, shape->code) != 0) {
    return NotAnswering(frameText, text);
  }
  for (std::size_t i = 2; i < echoLength; ++i) {
    if (!SameField(frameText[i], text[i])) return NotAnswering(frameText, text);
  }
  ReplyCheck check;
  check.error = Error::None;
  check.value = text.substr(echoLength);
  return check;
}

}  // namespace protocol
