#include <gtest/gtest.h>

#include "bytes/readable.h"
#include "protocol/reply_check.h"

namespace {

using protocol::CheckReply;
using protocol::Error;

TEST(ReplyCheck, EchoOfCodeAndFieldsAndTheValuesLengthDecide) {
  struct Case {
    const char* frame;
    const char* reply;
    Error error;
    const char* value;
  };
  for (const Case& c : std::vector<Case>{
           {"PI00", "PI003C\r", Error::None, "3C"},
           {"PI00", "PI003C", Error::None, "3C"},  // the carriage return may be cut by the reader
           {"PI02", "PI02\xB1\xB2", Error::None, "\xB1\xB2"},  // its length counts; what it holds is the reader's
           {"AD03", "AD0301B6\r", Error::None, "01B6"},
           {"PD01ff", "PD01FF\r", Error::None, ""},  // hex fields in either case
           {"PO02A5", "PO02a5\r", Error::None, ""},
           {"MD80", "MD80\r", Error::None, ""},
           {"LD010103abc", "LD010103\r", Error::None, ""},
           {"XY12", "XY12\r", Error::None, "12"},  // an unknown code: its echo is all one can check
           // Another command's reply, left behind or misrouted.
           {"PI00", "PI013C\r", Error::BadReply, ""},
           {"PI00", "PO0101\r", Error::BadReply, ""},
           {"PD0100", "PD0101\r", Error::BadReply, ""},
           {"XY12", "PI013C\r", Error::BadReply, ""},
           // Cut short, or carrying more than the command gives.
           {"MD00", "MD0\r", Error::BadReply, ""},
           {"PD0100", "PD0\r", Error::BadReply, ""},
           {"MD01", "MD00\r", Error::BadReply, ""},
           {"PI01", "PI013\r", Error::BadReply, ""},
           {"PI01", "PI013C3C\r", Error::BadReply, ""},
           {"AD00", "AD00012\r", Error::BadReply, ""},
           {"PD0100", "PD0100\rPI013C\r", Error::BadReply, ""},
           {"PI01", "", Error::BadReply, ""},
           // A frame too short for its fields can only be refused.
           {"PI1", "PI1\r", Error::BadReply, ""},
           {"PI1", "ER03\r", Error::BoardError, ""},
       }) {
    const auto check = CheckReply(c.frame, c.reply);
    EXPECT_EQ(check.error, c.error) << c.frame << " / " << bytes::EscapedText(c.reply);
    if (c.error == Error::None) {
      EXPECT_EQ(check.value, c.value) << c.frame;
      EXPECT_EQ(check.sentence, "") << c.frame;
    }
  }
}

TEST(ReplyCheck, SentencesNameBothTextsOrDecodeTheRefusal) {
  EXPECT_EQ(CheckReply("PI00", "PI013C\r").sentence, "the reply \"PI013C\" does not answer PI00");
  EXPECT_EQ(CheckReply("MD00", "MD0").sentence, "the reply \"MD0\" does not answer MD00");
  EXPECT_EQ(CheckReply("PI00", "PI\x01\xB1\r\r").sentence, "the reply \"PI\\x01ｱ\\r\" does not answer PI00");

  const auto refused = CheckReply("PD0100", "ER02\r");
  EXPECT_EQ(refused.error, Error::BoardError);
  EXPECT_EQ(refused.errorCode, 2);
  EXPECT_EQ(refused.sentence, "the board answered ER02: checksum wrong or missing");
  EXPECT_EQ(CheckReply("AD00", "ER04").sentence, "the board answered ER04: not available in the current mode");
  // Codes are two hex digits, as the board writes them: ER99 is 0x99, ER0A is 10.
  EXPECT_EQ(CheckReply("PI00", "ER99\r").errorCode, 0x99);
  const auto ten = CheckReply("PI00", "ER0A\r");
  EXPECT_EQ(ten.error, Error::BoardError);
  EXPECT_EQ(ten.errorCode, 10);
  EXPECT_EQ(ten.sentence, "the board answered ER0A: an error this tool does not know");
  EXPECT_EQ(CheckReply("PI00", "ER10").errorCode, 16);
  EXPECT_EQ(CheckReply("PI00", "ER1f\r").errorCode, 0x1F);
  EXPECT_EQ(CheckReply("PI00", "ER9\r").error, Error::BadReply);
  EXPECT_EQ(CheckReply("PI00", "ER0x\r").error, Error::BadReply);
}

}  // namespace
