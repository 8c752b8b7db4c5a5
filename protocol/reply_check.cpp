#include "protocol/reply_check.h"

#include <cctype>

#include "bytes/readable.h"
#include "protocol/commands.h"

namespace protocol {

namespace {

// How much of a frame its reply echoes, and the value that follows.
struct EchoShape {
  const char* code;
  std::size_t echoLength;   // code and fields
  std::size_t valueLength;  // after the echo
};

constexpr EchoShape kShapes[] = {
    {"PD", 6, 0}, {"PO", 6, 0}, {"PI", 4, 2}, {"MD", 4, 0}, {"AD", 4, 4}, {"LD", 8, 0},
};

const EchoShape* ShapeOf(const CString& frameText) {
  for (const EchoShape& shape : kShapes) {
    if (frameText.compare(0, 2, shape.code) == 0) return &shape;
  }
  return nullptr;
}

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
    check.status = ReplyCheck::Status::BoardError;
    check.errorCode = error->code;
    check.sentence = "the board answered " + text + ": " + error->meaning;
    return check;
  }

  const EchoShape* shape = ShapeOf(frameText);
  if (!shape) {
    // A code the board does not have: it can only be refused, or echoed by
    // something that is not this board.
    if (frameText.size() < 2 || text.compare(0, 2, frameText.substr(0, 2)) != 0) return NotAnswering(frameText, text);
    ReplyCheck check;
    check.status = ReplyCheck::Status::Answers;
    check.value = text.substr(2);
    return check;
  }
  if (frameText.size() < shape->echoLength || text.size() != shape->echoLength + shape->valueLength ||
      text.compare(0, 2, shape->code) != 0) {
    return NotAnswering(frameText, text);
  }
  for (std::size_t i = 2; i < shape->echoLength; ++i) {
    if (!SameField(frameText[i], text[i])) return NotAnswering(frameText, text);
  }
  ReplyCheck check;
  check.status = ReplyCheck::Status::Answers;
  check.value = text.substr(shape->echoLength);
  return check;
}

}  // namespace protocol
