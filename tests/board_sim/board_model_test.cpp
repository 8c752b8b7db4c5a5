// The board's firmware model: frames in, replies out.
#include "board_sim/board_model.h"
#include "board_sim/sim_settings.h"
#include "bytes/hex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using board_sim::BoardModel;
using Exchange = std::pair<std::string, std::string>;  // bytes in, replies out

// One row of the suite: a test name and the conversation it plays. The name becomes the test's
// suffix, so it has to be unique among the rows and made of letters and digits.
struct Script {
  const char* name;
  std::vector<Exchange> steps;  // run in order on a board fresh from power-on
};

// Holds no state of its own: the board is created in the test body, so rows cannot influence each
// other.
class BoardScripts : public ::testing::TestWithParam<Script> {};

// The replies one after the other (each keeps its carriage return).
std::string Joined(const std::vector<std::string>& replies) {
  std::string all;
  for (const auto& reply : replies) {
    // The first carriage return must also be the last character, which catches two replies glued
    // into one string. Joining them alone would hide that.
    EXPECT_EQ(reply.find('\r'), reply.size() - 1) << "one reply per frame: " << reply;
    all += reply;
  }
  return all;
}

// One board lives through all steps of a row, so a step may rely on the mode, directions and
// latches left by the ones before it. A failed step does not stop the row, and later failures may
// only be its consequences: look at the lowest step number first.
TEST_P(BoardScripts, AnswersAsTheBoardDoes) {
  BoardModel board;
  int step = 0;
  for (const auto& [in, out] : GetParam().steps) {
    // An empty expected string stands for no reply at all, as for a frame still in pieces or a
    // silenced write.
    EXPECT_EQ(Joined(board.Receive(in)), out) << "step " << step << ": " << in;
    ++step;
  }
}

// Frames with their checksum appended, for the checksum-mode rows.
std::string Cs(const std::string& text) {
  // The checksum is the sum of the characters modulo 256, in two upper-case hex digits. For
  // "PI01": 50 + 49 + 30 + 31 = FA, giving "PI01FA\r". The carriage return is not summed.
  unsigned sum = 0;
  for (const char c : text) sum += static_cast<unsigned char>(c);
  // Two digits and the terminating null; masking with 0xFF keeps a longer sum from needing more
  // room.
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
  return text + digits + "\r";
}

// A direction bit of 1 makes a line an input. PO writes the latch even then, so the 12 sent to
// port A shows only after PD0000. In the loopback row B and C share wires and a low driver wins: B
// drives A5, C drives 0 on its high nibble, and both read 05. The length limit is 255 characters
// before the carriage return: 255 reach the command check (ER01), 256 do not (ER05). MD frames are
// judged by the framing they ask for, so MD80 needs its checksum F9 while MD00 needs none.
INSTANTIATE_TEST_SUITE_P(
    Rows, BoardScripts,
    ::testing::Values(
        Script{"PortCommandsEchoAndPiReadsLevels",
               {{"PD00FF\r", "PD00FF\r"}, {"PO0012\r", "PO0012\r"}, {"PI00\r", "PI00FF\r"},
                {"PD0000\r", "PD0000\r"}, {"PI00\r", "PI0012\r"}}},
        Script{"LowerCaseHexIsAccepted", {{"PDff0f\r", "ER03\r"}, {"PD020f\r", "PD020f\r"}, {"po02a5\r", "ER01\r"}}},
        Script{"LineFeedBeforeCarriageReturnIsIgnored", {{"PI01\n\r", "PI01FF\r"}}},
        Script{"BytesArriveInPieces", {{"PI", ""}, {"0", ""}, {"1\rPI02\r", "PI01FF\rPI02FF\r"}}},
        Script{"UnknownCommand", {{"XX00\r", "ER01\r"}, {"\r", "ER01\r"}}},
        Script{"MalformedFields",
               {{"PD03FF\r", "ER03\r"}, {"PD00F\r", "ER03\r"}, {"PD00FFF\r", "ER03\r"}, {"PIxx\r", "ER03\r"},
                {"MD03\r", "ER03\r"}, {"AD08\r", "ER03\r"}, {"LD0400\r", "ER03\r"}}},
        Script{"ModesGatePortAAdAndLd",
               {{"AD00\r", "ER04\r"}, {"LD000001x\r", "ER04\r"}, {"MD01\r", "MD01\r"}, {"PI00\r", "ER04\r"},
                {"PD00FF\r", "ER04\r"}, {"PO0000\r", "ER04\r"}, {"PI01\r", "PI01FF\r"}, {"AD07\r", "AD0703FF\r"},
                {"MD02\r", "MD02\r"}, {"AD00\r", "ER04\r"}, {"LD000001x\r", "LD000001\r"}}},
        Script{"AdLadder", {{"MD01\r", "MD01\r"}, {"AD00\r", "AD000000\r"}, {"AD03\r", "AD0301B6\r"},
                            {"AD06\r", "AD06036D\r"}}},
        Script{"ChecksumModeNeedsTheChecksum",
               {{Cs("MD80"), "MD80\r"}, {"PI01\r", "ER02\r"}, {"PI01FF\r", "ER02\r"}, {Cs("PI01"), "PI01FF\r"},
                {"PI01fa\r", "PI01FF\r"}, {"MD00\r", "MD00\r"}, {"PI01\r", "PI01FF\r"}}},
        Script{"MdDecidesItsOwnFraming", {{"MD80\r", "ER02\r"}, {"MD80F9\r", "MD80\r"}, {"MD00\r", "MD00\r"}}},
        Script{"NoReplyModeSilencesWritesButNotReads",
               {{"MD40\r", ""}, {"PD0100\r", ""}, {"PO0155\r", ""}, {"PI01\r", "PI0155\r"}, {"XX\r", "ER01\r"},
                {"PD09FF\r", ""}, {"MD41\r", ""}, {"AD03\r", "AD0301B6\r"}, {"LD000001x\r", ""},
                {"MD00\r", "MD00\r"}, {"PD0100\r", "PD0100\r"}}},
        Script{"TooLongFrame",
               {{std::string(256, 'A') + "\r", "ER05\r"}, {std::string(255, 'A') + "\r", "ER01\r"},
                {"PI01\r", "PI01FF\r"}}},
        Script{"LoopbackBetweenBAndC",
               {{"PD0100\r", "PD0100\r"}, {"PO01A5\r", "PO01A5\r"}, {"PI02\r", "PI02A5\r"}, {"PI01\r", "PI01A5\r"},
                {"PD020F\r", "PD020F\r"}, {"PO02F0\r", "PO02F0\r"}, {"PI02\r", "PI02A5\r"},
                {"PO0200\r", "PO0200\r"}, {"PI01\r", "PI0105\r"}, {"PI02\r", "PI0205\r"},
                {"PD0200\r", "PD0200\r"}, {"PI01\r", "PI0100\r"}}},
        Script{"LcdWritesWrapAndDropPastTheEnd",
               {{"MD02\r", "MD02\r"}, {"LD001305ABCDE\r", "LD001305\r"}, {"LD031303XYZ\r", "LD031303\r"},
                {"LD000003AB\r", "ER03\r"}, {"LD001400\r", "ER03\r"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardModel, LcdShowsWrappedTextAndDropsWhatFallsOff) {
  BoardModel board;
  board.Receive("MD02\r");
  board.Receive("LD001305ABCDE\r");
  EXPECT_EQ(board.LcdLine(0), std::string(19, ' ') + "A");
  EXPECT_EQ(board.LcdLine(1), "BCDE" + std::string(16, ' '));
  board.Receive("LD031303XYZ\r");
  EXPECT_EQ(board.LcdLine(3), std::string(19, ' ') + "X");
  // Writing from column 5 leaves column 4 alone: the blank between the words is the old content of
  // the line.
  board.Receive("LD010505Hello\r");
  EXPECT_EQ(board.LcdLine(1).substr(0, 10), "BCDE Hello");
  board.Receive("LD020002\xB1\xB2\r");  // katakana reach the display as bytes
  EXPECT_EQ(board.LcdLine(2).substr(0, 2), "\xB1\xB2");
}

TEST(BoardModel, OutsideWorldDrivesInputsWhenUnwired) {
  BoardModel board;
  // The plug between B and C is in place on a new board; it has to come off before port C can
  // follow the outside levels alone.
  board.SetLoopback(false);
  board.SetInputLevels(0, 0x3C);
  board.SetInputLevels(2, 0x81);
  // No PD is needed first, since ports start as inputs. Port A has to be read here, before MD01
  // below makes it unavailable.
  EXPECT_EQ(Joined(board.Receive("PI00\r")), "PI003C\r");
  EXPECT_EQ(Joined(board.Receive("PI02\r")), "PI0281\r");
  board.Receive("PD020F\r");  // high nibble outputs with latch 00
  // Bits 4 to 7 come from the latch (0) and bits 0 to 3 from the outside level 81, which leaves
  // 01.
  EXPECT_EQ(board.Levels(2), 0x01);
  board.SetAdcValue(5, 0x7FF);  // ten bits only
  board.Receive("MD01\r");
  EXPECT_EQ(Joined(board.Receive("AD05\r")), "AD0503FF\r");
}

TEST(BoardModel, HeldLinesWinOverEveryDriverAndShowAtBothEndsOfThePlug) {
  BoardModel board;
  board.Receive("PD0100\r");  // B drives, C listens
  board.Receive("PO01FF\r");
  // The arguments are port, mask of held lines, and their levels. FF driven by B with bit 3 pulled
  // low reads F7; C5 is high already, so its hold does not show yet.
  board.HoldLines(1, 0x08, 0x00);  // B3 shorted to ground
  board.HoldLines(2, 0x20, 0x20);  // C5 held high
  EXPECT_EQ(Joined(board.Receive("PI02\r")), "PI02F7\r") << "C reads B's held line low";
  EXPECT_EQ(Joined(board.Receive("PI01\r")), "PI01F7\r") << "an output reads its held wire";
  // With B driving 00, the one line still high is C5, bit 5, hence 20.
  board.Receive("PO0100\r");
  EXPECT_EQ(Joined(board.Receive("PI02\r")), "PI0220\r") << "C5's own hold shows";
  board.SetLoopback(false);
  board.SetInputLevels(2, 0x00);
  EXPECT_EQ(Joined(board.Receive("PI02\r")), "PI0220\r") << "unwired, only C's own hold counts";
  // An empty mask releases the port's lines, and C falls back to the outside level 00.
  board.HoldLines(1, 0, 0);
  board.HoldLines(2, 0, 0);
  EXPECT_EQ(Joined(board.Receive("PI02\r")), "PI0200\r");
}

TEST(BoardModel, PowerOnRestoresTheBoardButNotTheOutsideWorld) {
  BoardModel board;
  board.SetLoopback(false);
  board.Receive("MD02\r");
  board.Receive("PO0155\r");
  board.Receive("LD000001x\r");
  // Mode, latch and display were all changed above and must return to their starting values; the
  // removed plug belongs to the outside world and stays removed.
  board.PowerOn();
  EXPECT_EQ(board.CurrentMode(), board_sim::Mode::Pio);
  EXPECT_EQ(board.Latch(1), 0);
  EXPECT_EQ(board.Direction(1), 0xFF);
  EXPECT_EQ(board.LcdLine(0), std::string(20, ' '));
  EXPECT_FALSE(board.Loopback());
}

// A frame for a command's row whose every field is in range: port B, byte 5A,
// the given mode byte, channel 3, line 1, column 2, and a three-character text.
std::string WellFormedFrame(const board_facts::CommandFacts& command, int modeByte) {
  // Fields are added in the order the row lists them, so LD becomes "LD010203abc" and PI becomes
  // "PI01". Port B is used because port A is refused in some modes, which would blur what the row
  // itself says.
  std::string frame = command.code;
  for (std::size_t i = 0; i < command.fieldCount; ++i) {
    // A field kind without a case adds nothing and leaves the frame too short, so a new kind needs
    // its value here.
    switch (command.fieldKinds[i]) {
      case board_facts::FieldKind::Port: frame += "01"; break;
      case board_facts::FieldKind::Byte: frame += "5A"; break;
      case board_facts::FieldKind::ModeByte: frame += bytes::HexUpper(static_cast<unsigned>(modeByte), 2); break;
      case board_facts::FieldKind::Channel: frame += "03"; break;
      case board_facts::FieldKind::Line: frame += "01"; break;
      case board_facts::FieldKind::Column: frame += "02"; break;
      case board_facts::FieldKind::TextLength: frame += "03"; break;
    }
  }
  // The text must stay as long as the 03 given for TextLength, or the frame is malformed.
  if (command.TakesText()) frame += "abc";
  return frame;
}

// The firmware carries out every row of the command table as the row says:
// the reply's length, the modes it works in, and silence in no-reply mode.
TEST(BoardModel, AnswersEveryCommandAsItsRowSays) {
  for (const board_facts::CommandFacts& command : board_facts::kCommands) {
    for (int mode = 0; mode < board_facts::kModeCount; ++mode) {
      // Bit m of the row's mask says whether the command works in mode m.
      const bool works = (command.modes & (1u << mode)) != 0;
      const std::string frame = WellFormedFrame(command, mode);
      const std::string md = "MD0" + std::to_string(mode) + "\r";
      // A fresh board for each command and mode, so that nothing set by an earlier frame carries
      // over.
      BoardModel board;
      ASSERT_EQ(board.Receive(md), std::vector<std::string>{md});
      const auto replies = board.Receive(frame + "\r");
      ASSERT_EQ(replies.size(), 1u) << frame;
      if (works) {
        // The extra character is the carriage return, which the row's length leaves out.
        EXPECT_EQ(replies[0].size(), command.ReplyLength() + 1) << frame << " in mode " << mode << ": " << replies[0];
        EXPECT_EQ(replies[0].substr(0, command.EchoLength()), frame.substr(0, command.EchoLength())) << frame;
      } else {
        EXPECT_EQ(replies[0], "ER04\r") << frame << " in mode " << mode;
      }

      // In no-reply mode (an MD frame keeps it on).
      const std::string silentFrame = WellFormedFrame(command, board_facts::kModeNoReply | mode);
      BoardModel silentBoard;
      EXPECT_TRUE(silentBoard.Receive("MD4" + std::to_string(mode) + "\r").empty()) << "MD itself is unanswered";
      // The frame may not even work in this mode. A command whose row says unanswered stays silent
      // about that too, while the others still reply, if only with an error.
      EXPECT_EQ(silentBoard.Receive(silentFrame + "\r").empty(), command.UnansweredInNoReply())
          << silentFrame << " in no-reply mode, mode " << mode;
      // Sent to the same board, so this relies on the frame before it having kept no-reply mode
      // on. The two extra characters make the length wrong.
      EXPECT_EQ(silentBoard.Receive(silentFrame + "zz\r").empty(), command.UnansweredInNoReply())
          << "a malformed " << command.code << " is refused, or left unanswered, as its row says";
    }
  }
}

TEST(BoardModel, GivesOneReplyPerFrame) {
  BoardModel board;
  // PI02 reads 00 because the silent PD0100 did take effect: B now drives its latch of 00 into C
  // through the plug.
  EXPECT_EQ(board.Receive("PI01\rMD40\rPD0100\rPI02\r"), (std::vector<std::string>{"PI01FF\r", "PI0200\r"}))
      << "frames answered with nothing give no reply at all";
  // Without its carriage return a frame is only collected, not answered.
  EXPECT_TRUE(board.Receive("PI0").empty());
}

TEST(BoardModel, ASavedBoardComesBackAsItWas) {
  BoardModel board;
  board.Receive("PD0100\rPO01A5\rMD02\rLD010203\xB1\xB2Z\r");
  // FB is the checksum of "MD82". It is required although the board was not in checksum mode,
  // since the frame itself asks for it.
  ASSERT_EQ(board.Receive("MD82FB\r"), std::vector<std::string>{"MD82\r"});  // checksum mode from here on
  board.SetLoopback(false);
  board.SetInputLevels(0, 0x3C);
  board.SetAdcValue(7, 5);
  board.HoldLines(2, 0x0F, 0x05);
  std::string why;
  const auto copy = BoardModel::FromSaved(board.Saved(), why);
  ASSERT_TRUE(copy) << why;
  // Equal texts alone would not reveal a piece of state that Saved leaves out, so the getters
  // below check the copy directly.
  EXPECT_EQ(copy->Saved(), board.Saved());
  EXPECT_EQ(copy->CurrentMode(), board_sim::Mode::Stn);
  EXPECT_TRUE(copy->ChecksumMode());
  EXPECT_EQ(copy->Latch(1), 0xA5);
  EXPECT_EQ(copy->LcdLine(1), board.LcdLine(1));
  EXPECT_EQ(copy->Levels(2), board.Levels(2));
  EXPECT_EQ(copy->AdcValue(7), 5);
}

// A board kept by an earlier run is read back, and saved again byte for
// byte: the kept files already on users' disks stay readable.
TEST(BoardModel, KeptTextOfEarlierRunsReadsBackUnchanged) {
  // Ports are listed A, B, C in hex, display lines as two hex digits per column, and adc values in
  // decimal. If the format grows, this text must still load: adapt the reader, not the text.
  const std::string kept =
      "mode 2\n"
      "checksum 1\n"
      "no-reply 1\n"
      "direction 01 F0 00\n"
      "latch A5 00 3C\n"
      "lcd0 4B6570742020202020202020202020202020B1B2\n"
      "lcd1 2020202020202020202020202020202020202020\n"
      "lcd2 2020202020202020202020202020202020202020\n"
      "lcd3 3132333435363738393031323334353637383930\n"
      "inputs 3C FF 00\n"
      "loopback 0\n"
      "adc 0 1 2 3 512 1023 6 7\n"
      "held-mask 00 00 0F\n"
      "held-levels 00 00 05\n";
  std::string why;
  const auto board = BoardModel::FromSaved(kept, why);
  ASSERT_TRUE(board) << why;
  // Compares order, spacing and letter case as well as values.
  EXPECT_EQ(board->Saved(), kept);
  EXPECT_EQ(board->CurrentMode(), board_sim::Mode::Stn);
  EXPECT_TRUE(board->NoReplyMode());
  EXPECT_EQ(board->Direction(1), 0xF0);
  EXPECT_EQ(board->Latch(2), 0x3C);
  EXPECT_EQ(board->LcdLine(0).substr(0, 4), "Kept");
  EXPECT_EQ(board->AdcValue(5), 1023);
  EXPECT_FALSE(board->Loopback());
}

TEST(BoardModel, AnythingButAWholeSavedBoardIsRefused) {
  const std::string good = BoardModel().Saved();
  // Changes the first occurrence only. The searched text must be present in a new board's saved
  // form, otherwise replace throws.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each row breaks one thing and gives a fragment the reason must contain. Losing just the final
  // newline counts as cut short, while ending cleanly before lcd2 counts as missing lines. Mode 3
  // and adc 1024 are each one past the highest accepted value.
  for (const auto& [text, cause] : std::vector<std::pair<std::string, std::string>>{
           {good.substr(0, good.size() - 1), "cut short"},
           {good.substr(0, good.find("lcd2")), "missing"},
           {good + "mode 1\n", "twice"},
           {replaced("mode 0", "mode 3"), "mode 3"},
           {replaced("latch 00 00 00", "latch 00 00"), "latch"},
           {replaced("adc 0 ", "adc 1024 "), "adc"},
           {replaced("loopback 1", "loopback yes"), "loopback"},
           {good + "colour 1\n", "unknown"},
           {"", "missing"},
       }) {
    std::string why;
    EXPECT_FALSE(BoardModel::FromSaved(text, why)) << cause;
    EXPECT_NE(why.find(cause), std::string::npos) << why;
  }
}

}  // namespace

namespace {

board_sim::SimSettings Read(const std::map<std::string, std::string>& env) {
  // Stands in for the process environment, with null for an unset variable. The pointers lead into
  // the map, which the callers pass as a temporary, so the settings must not keep them.
  return board_sim::ReadSimSettings([&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(SimSettings, PrepareTheBoardFromTheEnvironment) {
  const auto s = Read({{"QUORVEL_SIM_LOOPBACK", "0"},
                       {"QUORVEL_SIM_INPUTS", "A:fe,c:0F"},
                       {"QUORVEL_SIM_HOLD", "B3:0,C5:1,b7:1"},
                       {"QUORVEL_SIM_ADC", "3:512,7:1023"},
                       {"QUORVEL_SIM_REPLY_DELAY_MS", "5"},
                       {"QUORVEL_SIM_SILENT", "1"}});
  // The message is evaluated only on failure, when the list has a first entry to show.
  EXPECT_TRUE(s.problems.empty()) << s.problems.front();
  BoardModel board;
  board_sim::ApplyOutsideWorld(s, board);
  EXPECT_FALSE(board.Loopback());
  EXPECT_EQ(board.Levels(0), 0xFE);
  // Outside level 0F with bit 5 held high: 0F + 20 = 2F.
  EXPECT_EQ(board.Levels(2), 0x2F);  // C5 held high over the outside's 0F
  EXPECT_EQ(board.Levels(1), 0xF7);  // B3 held low, B7 held high (as pulled up anyway)
  EXPECT_EQ(board.AdcValue(3), 512);
  EXPECT_EQ(board.AdcValue(7), 1023);
  // Delay and silence are checked on the settings, not on the board, which has no part in them
  // here.
  EXPECT_EQ(s.replyDelayMs, 5u);
  EXPECT_TRUE(s.silent);
  EXPECT_FALSE(s.unplugged);
}

TEST(SimSettings, MalformedEntriesAreNamedAndIgnored) {
  const auto s = Read({{"QUORVEL_SIM_LOOPBACK", "maybe"},
                       {"QUORVEL_SIM_INPUTS", "D:00,A:100,A:7F"},
                       {"QUORVEL_SIM_HOLD", "B8:0,C1:2,B1"},
                       {"QUORVEL_SIM_ADC", "8:1,0:1024,-1:3"},
                       {"QUORVEL_SIM_REPLY_DELAY_MS", "soon"}});
  // One for the loopback, two for the inputs (D:00 and A:100), three each for hold and adc, and
  // one for the delay.
  EXPECT_EQ(s.problems.size(), 10u);
  EXPECT_FALSE(s.loopback);
  EXPECT_EQ(s.inputs[0], std::optional<std::uint8_t>(0x7F)) << "the good entry of a list still counts";
  // Neither B8, beyond bit 7, nor B1 without a level may leave a bit in port B's mask.
  EXPECT_EQ(s.holdMask[1], 0);
  EXPECT_FALSE(s.adc[0]);
  EXPECT_EQ(s.replyDelayMs, 0u);
  EXPECT_NE(s.problems[0].find("QUORVEL_SIM_LOOPBACK"), std::string::npos);
}

}  // namespace

namespace {

TEST(SimSettings, FaultListsReadBackAsTheSameFaults) {
  struct Case {
    const char* list;
    const char* printed;
  };
  // The printed form has a fixed order whatever the order asked for, names a repeated fault once,
  // and writes error codes as two upper-case hex digits: error:3 becomes error:03.
  for (const Case& c : {Case{"none", "none"}, Case{"short", "short"}, Case{"wrong", "wrong"},
                        Case{"wrong,wrong", "wrong"},
                        Case{"no-reply,unplugged,delay:5,error:3:every,short", "unplugged,no-reply,delay:5,error:03:every,short"},
                        Case{"error:0a", "error:0A"}}) {
    std::string why;
    const auto faults = board_sim::ParseFaults(c.list, why);
    ASSERT_TRUE(faults) << c.list << ": " << why;
    EXPECT_EQ(board_sim::FaultList(*faults), c.printed) << c.list;
    // The printed form must parse to itself, so a list can be printed and read back repeatedly
    // without drifting.
    const auto again = board_sim::ParseFaults(c.printed, why);
    ASSERT_TRUE(again) << c.printed;
    EXPECT_EQ(board_sim::FaultList(*again), c.printed) << "printed, then read back";
  }
}

TEST(SimSettings, AFaultListThatCannotHoldNamesWhy) {
  std::string why;
  EXPECT_FALSE(board_sim::ParseFaults("short,wrong", why));
  EXPECT_EQ(why, "'short' and 'wrong' cannot hold together; ask for one of them");
  // One bad entry refuses the whole list, even beside a valid no-reply, unlike the environment
  // lists, whose good entries still count. The reason replaces the earlier one in the same string.
  EXPECT_FALSE(board_sim::ParseFaults("no-reply,bogus", why));
  EXPECT_EQ(why, "'bogus' is not a fault (no-reply, unplugged, delay:MS, error:EE, error:EE:every, short, wrong)");
}

}  // namespace
