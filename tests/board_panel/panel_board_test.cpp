// The panel's board (one holder, replies in time, faults) and the wire's decoder.
#include <gtest/gtest.h>

#include "board_panel/panel_board.h"
#include "board_sim/panel_wire.h"

namespace {

using board_panel::PanelBoard;
using board_sim::wire::OpenStatus;
namespace wire = board_sim::wire;

// Exercises the panel's board and the wire decoder inside the test process, without sockets or a
// clock. The board tests pass the time in as microseconds, so delays are checked to the exact
// microsecond without sleeping. A client must open both halves, 0 and 1, before it exchanges
// frames; Hold() does this and Exchange() then writes one frame and collects its reply. The wire
// tests feed bytes to a Decoder and take messages out until it wants more or reports an error.
void Hold(PanelBoard& board, int client) {
  ASSERT_EQ(board.Open(client, 0, 0), OpenStatus::Ok);
  ASSERT_EQ(board.Open(client, 1, 0), OpenStatus::Ok);
}

// Reads 100 ms after the write, late enough for a board without a delay to have answered. The
// read's state is not looked at, so a silent board simply gives an empty string.
std::string Exchange(PanelBoard& board, int client, const std::string& frame, std::int64_t now = 0) {
  EXPECT_TRUE(board.Write(client, frame, now));
  std::string reply;
  board.Read(client, 128, now + 100000, reply);
  return reply;
}

TEST(PanelBoard, OneProgramHoldsTheBoardAtATime) {
  PanelBoard board;
  Hold(board, 1);
  EXPECT_EQ(board.Open(2, 0, 0), OpenStatus::Busy);
  EXPECT_FALSE(board.Write(2, "PI01\r", 0)) << "a program that does not hold the board cannot write";
  EXPECT_EQ(board.Open(1, 0, 1), OpenStatus::NoSuchBoard) << "only instance 0";
  board.Close(1, 0);
  EXPECT_EQ(board.Open(2, 0, 0), OpenStatus::Busy) << "half open still holds";
  board.Close(1, 1);
  Hold(board, 2);
  // Disconnect frees both halves at once, with no Close before it. Holder 0 means nobody, which is
  // why the clients here are numbered from 1.
  board.Disconnect(2);
  EXPECT_EQ(board.holder(), 0) << "a vanished program lets go";
}

TEST(PanelBoard, RepliesWaitTheirDelay) {
  PanelBoard board;
  Hold(board, 1);
  // 5 ms are 5000 µs, so a frame written at 100000 is due at 105000: one microsecond earlier still
  // waits, and the due time itself is ready.
  board.SetDelayMs(5);
  ASSERT_TRUE(board.Write(1, "PI01\r", 100000));  // microseconds
  std::string reply;
  EXPECT_EQ(board.Read(1, 128, 104999, reply), PanelBoard::ReadState::Waiting);
  EXPECT_EQ(board.NextReplyAt(), 105000);
  EXPECT_EQ(board.Read(1, 128, 105000, reply), PanelBoard::ReadState::Ready);
  EXPECT_EQ(reply, "PI01FF\r");
}

TEST(PanelBoard, FaultsChangeWhatTheProgramSees) {
  PanelBoard board;
  Hold(board, 1);
  board.InjectError(3, false);
  // Carried out, this frame would have changed latch 1, so the zero below shows that the error
  // came in place of the action.
  EXPECT_EQ(Exchange(board, 1, "PO0155\r"), "ER03\r");
  EXPECT_EQ(board.Model().latch(1), 0) << "a refused frame is not carried out";
  EXPECT_EQ(Exchange(board, 1, "PI01\r"), "PI01FF\r") << "only the next frame";
  board.InjectError(5, true);
  EXPECT_EQ(Exchange(board, 1, "PI01\r"), "ER05\r");
  EXPECT_EQ(Exchange(board, 1, "PI01\r"), "ER05\r");
  // An error set for every frame stays until it is cleared, and would hide the garbled replies
  // tested next.
  board.ClearError();
  board.SetGarble(board_panel::Garble::Short);
  // The shortened reply still ends in a carriage return, so it arrives as a complete but wrong
  // frame.
  EXPECT_EQ(Exchange(board, 1, "PI01\r"), "PI0\r");
  board.SetGarble(board_panel::Garble::WrongValue);
  EXPECT_EQ(Exchange(board, 1, "PI01\r"), "PI01F0\r");
  board.SetGarble(board_panel::Garble::None);
  board.SetSilent(true);
  EXPECT_EQ(Exchange(board, 1, "PI01\r"), "");

  board.SetPlugged(false);
  std::string reply;
  EXPECT_FALSE(board.Write(1, "PI01\r", 0));
  EXPECT_EQ(board.Read(1, 128, 0, reply), PanelBoard::ReadState::Failed);
  EXPECT_EQ(board.Open(1, 0, 0), OpenStatus::Unplugged);
  board.SetPlugged(true);
  board.SetSilent(false);
  Hold(board, 1);
  EXPECT_EQ(Exchange(board, 1, "PI01\r"), "PI01FF\r");
}

TEST(PanelWire, MessagesSurviveTheRoundTripInAnyPieces) {
  // The Write message carries a NUL byte, so its string is built with an explicit length of 4;
  // without it the text would stop after "PI".
  const std::vector<wire::Message> messages = {
      {wire::Type::Hello, wire::kVersion, 0, {}},        {wire::Type::Open, 1, 7, {}},
      {wire::Type::Write, 0, 0, std::string("PI\0\r", 4)}, {wire::Type::Read, 128, 50, {}},
      {wire::Type::ReadReply, 1, 0, "PI01FF\r"},         {wire::Type::Close, 0, 0, {}},
  };
  std::string stream;
  for (const auto& m : messages) stream += wire::Encode(m);
  wire::Decoder decoder;
  std::vector<wire::Message> got;
  // Each byte is followed by a drain loop, so a message must come out exactly once, when its last
  // byte is in.
  for (const char c : stream) {  // one byte at a time
    decoder.Feed(&c, 1);
    wire::Message m;
    std::string why;
    while (decoder.Next(m, why) == wire::Decoder::Result::Ready) got.push_back(m);
  }
  ASSERT_EQ(got.size(), messages.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, messages[i].type);
    EXPECT_EQ(got[i].a, messages[i].a);
    EXPECT_EQ(got[i].b, messages[i].b);
    EXPECT_EQ(got[i].bytes, messages[i].bytes);
  }
}

TEST(PanelWire, MalformedMessagesAreErrorsNeverGuesses) {
  struct Case {
    std::string bytes, why;
  };
  // The first four bytes are the length, lowest byte first: 01 04 00 00 is 1 + 4 × 256 = 1025. The
  // length includes the type byte, so length 2 with type 1 leaves one payload byte where two are
  // expected. A bad length is refused from those four bytes alone, before any body arrives.
  for (const Case& c : std::vector<Case>{
           {std::string("\0\0\0\0", 4), "length 0"},
           {std::string("\xFF\xFF\xFF\x7F", 4), "length 2147483647"},
           {std::string("\x01\x04\0\0", 4), "length 1025"},
           {std::string("\x01\0\0\0\x42", 5), "unknown message type 66"},
           {std::string("\x02\0\0\0\x01\x01", 6), "type 1 with 1 payload bytes, expected 2"},
           {std::string("\x01\0\0\0\x84", 5), "expected 1"},
       }) {
    wire::Decoder decoder;
    decoder.Feed(c.bytes.data(), c.bytes.size());
    wire::Message m;
    std::string why;
    EXPECT_EQ(decoder.Next(m, why), wire::Decoder::Result::Error) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(decoder.Next(m, why), wire::Decoder::Result::Error) << "an error is final";
  }
  wire::Decoder partial;
  // Three of the four length bytes: incomplete input is a reason to wait, not an error.
  partial.Feed("\x05\0\0", 3);
  wire::Message m;
  std::string why;
  EXPECT_EQ(partial.Next(m, why), wire::Decoder::Result::NeedMore);
}

}  // namespace
