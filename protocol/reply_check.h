// Whether a reply answers the frame it was read for. The exchange itself
// takes whatever the board sends next (the console verifies nothing); a
// caller that must never pass on a stray or cut reply checks it here. Pure:
// no I/O, no window.
//
// The board echoes the command code and the fields of each frame as
// received, then a value of the length its row in board_facts/commands.h
// gives: two characters for PI, four for AD, none for PD, PO, MD and LD (LD
// echoes line, column and length, not the text). Fields
// are hexadecimal, so their echo may differ in letter case. A refusal is
// "ERee".
//
// CheckReply(frameText, reply)
//   frameText  the command text that was framed, without checksum or
//              carriage return ("PI00", "LD000003abc")
//   reply      the reply as read, with or without its final carriage return
// Returns, in the one vocabulary of failures (error.h)
//   None        the echo matches and the value has its length; `value` is
//               the value's text ("3C", "01FF", or empty)
//   BoardError  "ERee": `errorCode` is ee; the sentence decodes it
//               ("the board answered ER02: checksum wrong or missing")
//   BadReply    anything else, also a reply cut short or carrying more; the
//               sentence names both texts
//               ("the reply \"PI013C\" does not answer PI00")
// A frame whose code is none of the board's (a raw text) is answered by any
// reply that echoes its code. A frame too short for its own fields can only
// be refused. Texts in sentences are bytes::EscapedText: the code page
// decoded, a carriage return as \r, other control characters as \xNN.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "protocol/error.h"

namespace protocol {

struct ReplyCheck {
  Error error = Error::BadReply;
  int errorCode = 0;     // ee of "ERee" when error is BoardError
  CString value;         // when error is None
  std::string sentence;  // why, when error is not None
};

ReplyCheck CheckReply(const CString& frameText, const CString& reply);

}  // namespace protocol
