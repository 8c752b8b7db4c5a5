// The hosted board (one holder, replies due in time, faults) under a virtual
// clock, and the wire's decoder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board_sim/board_control.h"
#include "board_sim/hosted_board.h"
#include "board_sim/panel_wire.h"

namespace {

using board_sim::Garble;
using board_sim::HostedBoard;
using board_sim::wire::OpenStatus;
using ReadState = HostedBoard::ReadState;
namespace wire = board_sim::wire;

// Checks the simulated board in memory: tests open pipes as numbered clients, write frames, then
// read replies or look at the model behind them. Time is an argument in microseconds, so a reply a
// minute away is tested without sleeping. Hold opens both pipe directions of instance 0, the state
// most board tests start from; its ASSERTs leave only Hold itself, so a failed open does not stop
// the calling test. One fault table drives a shared parameterized body, while the wire tests
// encode messages and feed the bytes to a decoder of their own.
void Hold(HostedBoard& board, int client) {
  ASSERT_EQ(board.Open(client, 0, 0), OpenStatus::Ok);
  ASSERT_EQ(board.Open(client, 1, 0), OpenStatus::Ok);
}

// Ownership is counted by open pipes, not by a single flag: the board stays with a client until as
// many pipes are closed as were opened, or until Disconnect drops them together. Holder 0 means
// nobody, so the clients here are numbered from 1.
TEST(HostedBoard, OneProgramHoldsTheBoardAtATime) {
  HostedBoard board;
  Hold(board, 1);
  EXPECT_EQ(board.Open(2, 0, 0), OpenStatus::Busy);
  EXPECT_FALSE(board.Write(2, "PI01\r", 0)) << "a program that does not hold the board cannot write";
  EXPECT_EQ(board.Open(1, 0, 1), OpenStatus::NoSuchBoard) << "only its own instance";
  board.Close(1, 0);
  EXPECT_EQ(board.Open(2, 0, 0), OpenStatus::Busy) << "half open still holds";
  board.Close(1, 1);
  Hold(board, 2);
  board.Disconnect(2);
  EXPECT_EQ(board.holder(), 0) << "a vanished program lets go";
  Hold(board, 3);
  // This brings client 3 to four open pipes. The next two closes leave one pair, so the write
  // still succeeds, and the two after that bring the count to zero.
  Hold(board, 3);  // a second pair of pipes in the same program
  board.Close(3, 0);
  board.Close(3, 1);
  EXPECT_TRUE(board.Write(3, "PI01\r", 0)) << "its other pair still holds the board";
  board.Close(3, 0);
  board.Close(3, 1);
  EXPECT_EQ(board.holder(), 0) << "let go with its last pipe";
  // A board built with a number answers to that instance alone, so instance 0 is refused here
  // although it is the right one for a default board.
  HostedBoard third(3);
  EXPECT_EQ(third.Open(1, 0, 0), OpenStatus::NoSuchBoard);
  EXPECT_EQ(third.Open(1, 0, 3), OpenStatus::Ok) << "a board of a rack answers to its own number";
}

// One read: when (virtual microseconds), what it gives.
struct Read {
  std::int64_t atUs;
  ReadState state;
  std::string bytes;
  // A row that gives -1 expects Read to report that no reply is queued at all, as opposed to one
  // that is queued but not yet due.
  std::int64_t dueUs = -2;  // while Waiting: the due time reported (-2: not checked)
};

// One row of the fault table. A null fault leaves the board as it starts, and a latchB of 0x00 is
// a real check that an output command was not carried out, which is why "not checked" is -1.
struct FaultCase {
  const char* name;
  std::function<void(HostedBoard&)> fault;  // switched on after the board is held
  std::vector<std::string> frames;          // written at time 0, in order
  std::vector<Read> reads;
  int latchB = -1;  // port B's latch afterwards (-1: not checked)
};

class HostedBoardFaults : public ::testing::TestWithParam<FaultCase> {};

// Runs one row: hold the board, switch the fault on, write the frames at time 0, then make the
// reads at their own times and look at port B's latch last.
TEST_P(HostedBoardFaults, TheHolderSeesWhatTheFaultMakes) {
  const FaultCase& c = GetParam();
  HostedBoard board;
  Hold(board, 1);
  if (c.fault) c.fault(board);
  // Taken after the fault has run, because an unplugged board must refuse the writes while the
  // other faults still accept them and show only in the replies.
  const bool plugged = board.plugged();
  for (const auto& frame : c.frames) EXPECT_EQ(board.Write(1, frame, 0), plugged) << frame;
  std::size_t n = 0;
  // The capacity of 16 is more than the longest reply in the table, 7 bytes, so a read that
  // returns one reply shows that replies are not joined together.
  for (const Read& read : c.reads) {
    std::string bytes;
    // Starts at the "not checked" value, so a Read that fails to report a due time cannot pass for
    // one that reported -1.
    std::int64_t due = -2;
    EXPECT_EQ(board.Read(1, 16, read.atUs, bytes, &due), read.state) << "read " << n;
    EXPECT_EQ(bytes, read.bytes) << "read " << n;
    if (read.dueUs != -2) {
      EXPECT_EQ(due, read.dueUs) << "read " << n;
    }
    ++n;
  }
  if (c.latchB >= 0) {
    EXPECT_EQ(board.Model().Latch(1), c.latchB);
  }
}

const auto kReady = ReadState::Ready;
const auto kWaiting = ReadState::Waiting;
const auto kFailed = ReadState::Failed;

// Delays are set in milliseconds and due times reported in microseconds: a delay of 5 makes a
// reply written at 0 due at 5000, so the read at 4999 still waits. A delay of 1 << 30 is cut to
// 60000 ms, hence 60000000. An injected error replaces the command, so PO0155 leaves the latch at
// 00, while a silent board carries PO0133 out and leaves 33. After MD40 neither that frame nor
// PO0111 is answered, so the first reply read belongs to PI01.
INSTANTIATE_TEST_SUITE_P(
    Table, HostedBoardFaults,
    ::testing::Values(
        FaultCase{"NoFaultOneReplyPerFrame", nullptr, {"PO0155\rPI01\r"},
                  {{0, kReady, "PO0155\r"}, {0, kReady, "PI01FF\r"}, {0, kWaiting, "", -1}}, 0x55},
        FaultCase{"DelayMakesRepliesDueLater", [](HostedBoard& b) { b.UpdateFaults([&](board_sim::Faults& f) { f.delayMs = 5; }); }, {"PI01\r"},
                  {{4999, kWaiting, "", 5000}, {5000, kReady, "PI01FF\r"}}},
        FaultCase{"DelayIsClamped", [](HostedBoard& b) { b.UpdateFaults([&](board_sim::Faults& f) { f.delayMs = 1 << 30; }); }, {"PI01\r"},
                  {{60000000 - 1, kWaiting, "", 60000000}, {60000000, kReady, "PI01FF\r"}}},
        FaultCase{"SilentCarriesOutButAnswersNothing", [](HostedBoard& b) { b.UpdateFaults([](board_sim::Faults& f) { f.silent = true; }); }, {"PO0133\r"},
                  {{1000000, kWaiting, "", -1}}, 0x33},
        FaultCase{"ErrorForTheNextFrameOnly", [](HostedBoard& b) { b.UpdateFaults([](board_sim::Faults& f) { f.errorCode = 3; f.errorEvery = false; }); },
                  {"PO0155\r", "PI01\r"}, {{0, kReady, "ER03\r"}, {0, kReady, "PI01FF\r"}}, 0x00},
        FaultCase{"ErrorForEveryFrame", [](HostedBoard& b) { b.UpdateFaults([](board_sim::Faults& f) { f.errorCode = 5; f.errorEvery = true; }); }, {"PO0155\r", "PI01\r"},
                  {{0, kReady, "ER05\r"}, {0, kReady, "ER05\r"}}, 0x00},
        FaultCase{"ShortReplies", [](HostedBoard& b) { b.UpdateFaults([](board_sim::Faults& f) { f.garble = Garble::Short; }); }, {"PI01\r"},
                  {{0, kReady, "PI0\r"}}},
        FaultCase{"WrongValues", [](HostedBoard& b) { b.UpdateFaults([](board_sim::Faults& f) { f.garble = Garble::WrongValue; }); }, {"PI01\r"},
                  {{0, kReady, "PI01F0\r"}}},
        FaultCase{"UnpluggedFailsEverything", [](HostedBoard& b) { b.SetPlugged(false); }, {"PI01\r"},
                  {{0, kFailed, ""}}},
        FaultCase{"UnpluggingDropsWaitingReplies",
                  [](HostedBoard& b) {
                    // The reply is queued before the plug is pulled. The board is plugged in again
                    // by the time the test body looks, but the old pipes are gone and a write
                    // would be refused, so this row has no frames and expects the read to fail.
                    b.Write(1, "PI01\r", 0);
                    b.SetPlugged(false);
                    b.SetPlugged(true);
                  },
                  {}, {{0, kFailed, ""}}},
        FaultCase{"NoReplyModeIsTheModels", nullptr, {"MD40\r", "PO0111\r", "PI01\r"},
                  {{0, kReady, "PI01FF\r"}, {0, kWaiting, "", -1}}, 0x11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostedBoard, PluggingBackInPowersOnAndNeedsNewPipes) {
  HostedBoard board;
  Hold(board, 1);
  // Gives port B a latch other than zero, so that the zero found after plugging back in proves a
  // reset.
  board.Write(1, "PO01AA\r", 0);
  board.SetPlugged(false);
  EXPECT_EQ(board.Open(1, 0, 0), OpenStatus::Unplugged);
  board.SetPlugged(true);
  EXPECT_EQ(board.holder(), 0);
  EXPECT_FALSE(board.Write(1, "PI01\r", 0)) << "the old pipes went with the board";
  EXPECT_EQ(board.Model().Latch(1), 0) << "powered on afresh";
  std::string bytes;
  EXPECT_EQ(board.Read(1, 4, 0, bytes), kFailed);
  // The same client has to open both pipes again before its writes and reads work, even though no
  // other program took the board in between.
  Hold(board, 1);
  board.Write(1, "PI01\r", 0);
  // The full reply would be the 7 bytes of PI01FF and a carriage return; a capacity of 4 cuts it
  // after PI01.
  EXPECT_EQ(board.Read(1, 4, 0, bytes), kReady);
  EXPECT_EQ(bytes, "PI01") << "a read takes at most its capacity";
}

// Writes 301 frames without reading. The first 300 ask for port B and the last for port C, so the
// final reply can be told from the rest and shows that the oldest ones were dropped.
TEST(HostedBoard, AHolderThatNeverReadsKeepsOnlyTheNewestReplies) {
  HostedBoard board;
  Hold(board, 1);
  for (int i = 0; i < 300; ++i) board.Write(1, "PI01\r", i);
  board.Write(1, "PI02\r", 300);
  std::string bytes;
  int waiting = 0;
  while (board.Read(1, 16, 1000, bytes) == ReadState::Ready) ++waiting;
  EXPECT_EQ(waiting, static_cast<int>(HostedBoard::kMaxQueuedReplies));
  EXPECT_EQ(bytes, "PI02FF\r") << "the newest reply is kept";
}

// The faults change whole, in one announced step, and never out of range;
// the plug is not theirs to change.
TEST(HostedBoard, FaultsChangeWholeAndStayInRange) {
  struct Case {
    const char* name;
    std::function<void(board_sim::Faults&)> change;
    board_sim::Faults expected;
  };
  // Builds the expected faults and leaves plugged at its default; the loop checks the plug
  // separately, since it must stay in whatever the change asked for.
  const auto faults = [](bool silent, int delayMs, int code, bool every, Garble garble) {
    board_sim::Faults f;
    f.silent = silent;
    f.delayMs = delayMs;
    f.errorCode = code;
    f.errorEvery = every;
    f.garble = garble;
    return f;
  };
  // Values out of range are brought to the nearest limit: -5 ms becomes 0, 90000 ms becomes 60000
  // and code 0x1FF becomes 0xFF. errorEvery without a code falls back to false, as there would be
  // no error to send.
  for (const Case& c : std::vector<Case>{
           {"all at once",
            [](board_sim::Faults& f) {
              f.silent = true;
              f.delayMs = 25;
              f.errorCode = 4;
              f.errorEvery = true;
              f.garble = Garble::Short;
            },
            faults(true, 25, 4, true, Garble::Short)},
           {"delay clamped", [](board_sim::Faults& f) { f.delayMs = -5; }, faults(false, 0, 0, false, Garble::None)},
           {"long delay clamped", [](board_sim::Faults& f) { f.delayMs = 90000; },
            faults(false, 60000, 0, false, Garble::None)},
           {"code clamped", [](board_sim::Faults& f) { f.errorCode = 0x1FF; }, faults(false, 0, 0xFF, false, Garble::None)},
           {"every frame needs a code", [](board_sim::Faults& f) { f.errorEvery = true; },
            faults(false, 0, 0, false, Garble::None)},
           {"the plug is left alone", [](board_sim::Faults& f) { f.plugged = false; },
            faults(false, 0, 0, false, Garble::None)},
       }) {
    HostedBoard board;
    int changes = 0;
    board.Listen([&] { ++changes; });
    board.UpdateFaults(c.change);
    const board_sim::Faults now = board.faults();
    EXPECT_TRUE(now.plugged) << c.name;
    EXPECT_TRUE(board.plugged()) << c.name;
    EXPECT_EQ(now.silent, c.expected.silent) << c.name;
    EXPECT_EQ(now.delayMs, c.expected.delayMs) << c.name;
    EXPECT_EQ(now.errorCode, c.expected.errorCode) << c.name;
    EXPECT_EQ(now.errorEvery, c.expected.errorEvery) << c.name;
    EXPECT_EQ(now.garble, c.expected.garble) << c.name;
    // Rows such as the delay of -5 end with the faults the board started with, and still expect
    // one announcement: UpdateFaults announces the call, unlike DriveInputLine, which keeps quiet
    // when nothing changes.
    EXPECT_EQ(changes, 1) << c.name << ": one change, announced once";
  }
}

// `quorvel-board state --json` is one object per line whose keys come in the
// order scripts have always seen them.
TEST(HostedBoard, StateAsJsonKeepsItsKeysAndBytes) {
  HostedBoard board(2);
  ASSERT_EQ(board.Open(1, 0, 2), OpenStatus::Ok);
  // Three frames in one write: PD0100 makes port B all outputs, PO0155 puts 55 on it and MD01
  // selects ADC mode. With loopback on, port C then reads 55 too, although its own latch is 00.
  board.Write(1, "PD0100\rPO0155\rMD01\r", 0);
  board.SetAdc(3, 1000);
  // The silent fault appears as "faults":"no-reply", while "no_reply" stays false because that key
  // reports the board's own mode.
  board.UpdateFaults([](board_sim::Faults& f) { f.silent = true; });
  // Compared as a whole string, so a renamed key, a changed order, different spacing or a lost
  // final newline fails the test.
  EXPECT_EQ(board_sim::StateText(board, true),
            std::string(R"({"board":2,"mode":"ADC","checksum":false,"no_reply":false,"ports":{"A":{"direction":"FF","latch":"00","levels":"FF","inputs":"FF"},"B":{"direction":"00","latch":"55","levels":"55","inputs":"FF"},"C":{"direction":"FF","latch":"00","levels":"55","inputs":"FF"}},"adc":[0,146,292,1000,585,731,877,1023],"loopback":true,"plugged":true,"faults":"no-reply","holder":1,"lcd":["                    ","                    ","                    ","                    "]})") + "\n");
}

// `quorvel-board state` says the same fields as text, one "name: value" line
// each (a line per port and per LCD line), in the same order.
TEST(HostedBoard, StateAsTextKeepsItsLines) {
  HostedBoard board(2);
  ASSERT_EQ(board.Open(1, 0, 2), OpenStatus::Ok);
  board.Write(1, "PD0100\rPO0155\rMD01\r", 0);
  board.SetAdc(3, 1000);
  // Uses a delay in place of silence, so the faults line has to carry a value: delay:20000, in
  // milliseconds.
  board.UpdateFaults([](board_sim::Faults& f) { f.delayMs = 20000; });
  EXPECT_EQ(board_sim::StateText(board, false),
            "board: 2\n"
            "mode: ADC\n"
            "checksum: off\n"
            "no-reply: off\n"
            "port A: direction FF latch 00 levels FF inputs FF\n"
            "port B: direction 00 latch 55 levels 55 inputs FF\n"
            "port C: direction FF latch 00 levels 55 inputs FF\n"
            "adc: 0 146 292 1000 585 731 877 1023\n"
            "loopback: on\n"
            "plugged: yes\n"
            "faults: delay:20000\n"
            "held by: program 1\n"
            "lcd 0: |                    |\n"
            "lcd 1: |                    |\n"
            "lcd 2: |                    |\n"
            "lcd 3: |                    |\n");
  // Unplugging also releases the holder, so both lines must change. The leading newline in each
  // search ties the match to the start of a line.
  board.SetPlugged(false);
  const std::string unplugged = board_sim::StateText(board, false);
  EXPECT_NE(unplugged.find("\nplugged: no\n"), std::string::npos) << unplugged;
  EXPECT_NE(unplugged.find("\nheld by: nobody\n"), std::string::npos) << unplugged;
}

TEST(HostedBoard, ListenersHearChangesAndTrafficUntilTheyStop) {
  HostedBoard board;
  int changes = 0;
  std::vector<std::string> lines;
  // One registration carries two callbacks, one for changes of state and one for traffic, and the
  // returned id ends both.
  const int id = board.Listen([&] { ++changes; },
                              [&](const board_sim::TrafficEntry& e) { lines.push_back(e.bytes); });
  Hold(board, 1);
  board.Write(1, "PI01\r", 2000);
  std::string bytes;
  board.Read(1, 16, 2000, bytes);
  board.Note("hello", 3000);
  // The frame as written, its reply and the note arrive in that order through the same callback.
  EXPECT_EQ(lines, (std::vector<std::string>{"PI01\r", "PI01FF\r", "hello"}));
  // A lower bound only, so the board may announce more steps than this without breaking the test.
  EXPECT_GE(changes, 3);
  board.Unlisten(id);
  const int before = changes;
  // Loopback starts on, so this is a real change and would be counted if the listener were still
  // registered.
  board.SetLoopback(false);
  board.Note("unheard", 4000);
  EXPECT_EQ(changes, before);
  EXPECT_EQ(lines.size(), 3u);
}

TEST(HostedBoard, DrivingOneLineKeepsTheOthersAndAnnouncesOnlyAChange) {
  HostedBoard board;
  board.SetInputLevels(1, 0x0F);
  int changes = 0;
  board.Listen([&] { ++changes; });
  board.DriveInputLine(1, 7, true);
  board.DriveInputLine(1, 0, false);
  EXPECT_EQ(board.Model().InputLevels(1), 0x8E);
  EXPECT_EQ(changes, 2);
  board.DriveInputLine(1, 7, true);
  board.DriveInputLine(1, 8, false);  // no such line
  board.DriveInputLine(3, 0, false);  // no such port
  EXPECT_EQ(changes, 2) << "a line already at that level, or none at all, changes nothing";
  EXPECT_EQ(board.Model().InputLevels(0), 0xFF);
}

// The panel's drive buttons and `quorvel-board set` change lines from
// different threads: each line's last word stands, none is lost.
TEST(HostedBoard, LinesDrivenFromSeveralThreadsAllTakeEffect) {
  HostedBoard board;
  board.SetInputLevels(2, 0x00);
  std::vector<std::thread> drivers;
  for (int line = 0; line < 8; ++line) {
    // line is captured by value, because the loop moves on while the thread runs; board is shared
    // by reference, which is the point of the test.
    drivers.emplace_back([&board, line] {
      // Setting one line means reading the port's levels and writing them back with one bit
      // changed. If two threads could interleave there, one would restore the other's old bit.
      for (int round = 0; round < 2000; ++round) board.DriveInputLine(2, line, round % 2 == 0);
      // The last word of each thread: even lines end high and odd lines low, which gives bits 0,
      // 2, 4 and 6, or 0x55. The threads are joined before the levels are read.
      board.DriveInputLine(2, line, line % 2 == 0);
    });
  }
  for (auto& driver : drivers) driver.join();
  EXPECT_EQ(board.Model().InputLevels(2), 0x55);
}

// The Write message contains a zero byte and is built with an explicit length, so treating the
// payload as a C string anywhere on the way would show up as a difference.
TEST(PanelWire, MessagesSurviveTheRoundTripInAnyPieces) {
  const std::vector<wire::Message> messages = {
      {.type = wire::Type::Hello, .version = wire::kVersion},
      {.type = wire::Type::Open, .direction = 1, .instance = 7},
      {.type = wire::Type::Write, .bytes = std::string("PI\0\r", 4)},
      {.type = wire::Type::Read, .capacity = 128, .timeoutMs = 50},
      {.type = wire::Type::ReadReply, .ok = 1, .bytes = "PI01FF\r"},
      {.type = wire::Type::Close, .direction = 0},
  };
  std::string stream;
  for (const auto& m : messages) stream += wire::Encode(m);
  wire::Decoder decoder;
  std::vector<wire::Message> got;
  // Feeding single bytes puts a break at every possible place, including inside the length field.
  // Next is asked after each byte and must give a message only once its last byte is in.
  for (const char c : stream) {  // one byte at a time
    decoder.Feed(&c, 1);
    wire::Message m;
    std::string why;
    while (decoder.Next(m, why) == wire::Decoder::Result::Ready) got.push_back(m);
  }
  // An ASSERT, because the loop below indexes messages by the size of got.
  ASSERT_EQ(got.size(), messages.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, messages[i].type);
    EXPECT_EQ(got[i], messages[i]) << "message " << i;
  }
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    // char may be signed; without the cast a byte such as 0x81 would be negative and its shift
    // would index outside the digit table.
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

// The bytes on the wire are fixed: panels and libraries of other builds, and
// the fuzz corpus, speak them.
TEST(PanelWire, EachMessageHasItsDocumentedBytes) {
  struct Case {
    wire::Message message;
    std::string hex;
  };
  for (const Case& c : std::vector<Case>{
           {{.type = wire::Type::Hello, .version = 2}, "030000000102" "00"},
           {{.type = wire::Type::HelloReply, .version = 1}, "030000008101" "00"},
           {{.type = wire::Type::Open, .direction = 1, .instance = 7}, "060000000201" "07000000"},
           {{.type = wire::Type::OpenReply, .status = 3}, "020000008203"},
           {{.type = wire::Type::Write, .bytes = "PI01\r"}, "060000000350493031" "0D"},
           {{.type = wire::Type::WriteReply, .ok = 1}, "020000008301"},
           {{.type = wire::Type::Read, .capacity = 64, .timeoutMs = 0x01020304}, "0900000004" "40000000" "04030201"},
           {{.type = wire::Type::ReadReply, .ok = 1, .bytes = "PI01FF\r"}, "090000008401" "5049303146460D"},
           {{.type = wire::Type::Close, .direction = 1}, "020000000501"},
           {{.type = wire::Type::CloseReply, .ok = 1}, "020000008501"},
           {{.type = wire::Type::Control, .bytes = "plug off"}, "0900000006" "706C7567206F6666"},
           {{.type = wire::Type::ControlReply, .ok = 0, .bytes = "no"}, "0400000086" "00" "6E6F"},
           {{.type = wire::Type::State, .format = 1}, "020000000701"},
           {{.type = wire::Type::StateReply, .bytes = "mode: PIO\n"}, "0B00000087" "6D6F64653A2050494F0A"},
       }) {
    const std::string encoded = wire::Encode(c.message);
    EXPECT_EQ(Hex(encoded), c.hex) << "type " << static_cast<int>(c.message.type);
    // Decoding the same bytes again catches a field that is written correctly but read back
    // wrongly.
    wire::Decoder decoder;
    decoder.Feed(encoded.data(), encoded.size());
    wire::Message decoded;
    std::string why;
    ASSERT_EQ(decoder.Next(decoded, why), wire::Decoder::Result::Ready) << why;
    EXPECT_EQ(decoded, c.message) << "type " << static_cast<int>(c.message.type);
  }
}

// The bytes 01 10 00 00 are length 4097, refused from the length field alone, before a body
// arrives; length 0 is refused because it leaves no room for a type. Explicit sizes are needed
// since these strings contain zero bytes.
TEST(PanelWire, MalformedMessagesAreErrorsNeverGuesses) {
  struct Case {
    std::string bytes, why;
  };
  for (const Case& c : std::vector<Case>{
           {std::string("\0\0\0\0", 4), "length 0"},
           {std::string("\xFF\xFF\xFF\x7F", 4), "length 2147483647"},
           {std::string("\x01\x10\0\0", 4), "length 4097"},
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
    // Nothing was fed in between: after an error the decoder does not search the stream for a
    // later message.
    EXPECT_EQ(decoder.Next(m, why), wire::Decoder::Result::Error) << "an error is final";
  }
  // Three bytes do not complete the four-byte length, so the decoder must ask for more and not
  // report an error.
  wire::Decoder partial;
  partial.Feed("\x05\0\0", 3);
  wire::Message m;
  std::string why;
  EXPECT_EQ(partial.Next(m, why), wire::Decoder::Result::NeedMore);
}

}  // namespace
