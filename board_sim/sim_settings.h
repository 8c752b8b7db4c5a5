// The simulated board's outside world and faults as set from the
// environment, so a program on the simulated board (the console, the
// command-line tool) can be started against a prepared board:
//
//   QUORVEL_SIM_LOOPBACK=0|1        the B-C loopback plug off or on (default on)
//   QUORVEL_SIM_INPUTS=A:FE,C:0F    levels driven from outside on input lines
//   QUORVEL_SIM_HOLD=B3:0,C5:1      lines held low or high from outside (faults)
//   QUORVEL_SIM_ADC=3:512,7:1000    10-bit inputs of A/D channels
//   QUORVEL_SIM_REPLY_DELAY_MS=5    each reply becomes readable this much later
//   QUORVEL_SIM_SILENT=1            the board answers nothing at all
//   QUORVEL_SIM_UNPLUGGED=1         the board starts unplugged
//   QUORVEL_SIM_BOARDS=4            a rack of boards, instances 0 to N-1 (1-64)
//   QUORVEL_SIM_FAULT=no-reply,unplugged,delay:MS,error:EE,error:EE:every,short,wrong
//                                   faults, comma-separated (see ParseFaults)
//
// The settings prepare every board of a rack alike, for the program that
// reads them only: a board that outlives the program (its kept state, a
// board panel) keeps none of them, so one run with a setting never changes
// what the next program finds.
//
// Parsing is pure; a malformed entry is reported in `problems` and ignored,
// except a malformed QUORVEL_SIM_FAULT: a fault asked for and not switched on
// would let a test pass that should fail, so the board is then unplugged
// (for that program).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_sim/board_model.h"
#include "board_sim/hosted_board.h"

namespace board_sim {

inline constexpr unsigned kMaxBoards = 64;

struct SimSettings {
  std::optional<bool> loopback;
  std::array<std::optional<std::uint8_t>, board_facts::kPorts> inputs;
  std::array<std::uint8_t, board_facts::kPorts> holdMask{};
  std::array<std::uint8_t, board_facts::kPorts> holdLevels{};
  std::array<std::optional<std::uint16_t>, board_facts::kAdChannels> adc;
  unsigned replyDelayMs = 0;
  bool silent = false;
  bool unplugged = false;
  unsigned boards = 1;
  std::optional<Faults> faults;  // QUORVEL_SIM_FAULT, when set
  // Which setting unplugs the board and how to plug it back in; empty when
  // none does.
  std::string unpluggedBy;
  std::vector<std::string> problems;  // one line each, naming the variable
};

// Reads the variables through `lookup` (getenv in the library, a table in tests).
SimSettings ReadSimSettings(const std::function<const char*(const char*)>& lookup);

// Sets the model's outside world from the settings.
void ApplyOutsideWorld(const SimSettings& settings, BoardModel& board);

// The faults a list can name (besides the garbles below): the word a fault
// list gives each (a fault with a value writes "word:value"), how the usage
// writes it, and the panel's words for its control and for it in force
// (UTF-8). The parser, the list a board's state shows, the parser's refusal,
// the usage lines of quorvel-board and the panel all take them from here.
enum class FaultKind { NoReply, Unplugged, Delay, Error };
struct FaultFacts {
  FaultKind kind;
  const char* name;
  const char* syntax[2];  // the forms a list may take (the second may be null)
  const char* control;
  const char* inForce;
};
inline constexpr FaultFacts kFaultKinds[] = {
    {.kind = FaultKind::NoReply, .name = "no-reply", .syntax = {"no-reply"}, .control = "応答しない", .inForce = "応答しない"},
    {.kind = FaultKind::Unplugged,
     .name = "unplugged",
     .syntax = {"unplugged"},
     .control = "ボードを抜く",
     .inForce = "抜かれている"},
    {.kind = FaultKind::Delay, .name = "delay", .syntax = {"delay:MS"}, .control = "応答遅延", .inForce = "応答遅延 %1 ms"},
    // The panel says which frames: "次のフレームに" or "すべてのフレームに"
    // (kErrorReach), before the control's words and after the summary's.
    {.kind = FaultKind::Error,
     .name = "error",
     .syntax = {"error:EE", "error:EE:every"},
     .control = "エラー応答",
     .inForce = "%1 を%2"},
};
const FaultFacts& FaultOf(FaultKind kind);
// Which frames an armed error answers: the word after its code in a fault
// list (none for the next frame only) and the panel's words for it.
struct ErrorReachFacts {
  bool every;
  const char* name;
  const char* words;  // UTF-8
};
inline constexpr ErrorReachFacts kErrorReach[] = {
    {.every = false, .name = nullptr, .words = "次のフレームに"},
    {.every = true, .name = "every", .words = "すべてのフレームに"},
};
const ErrorReachFacts& ErrorReachOf(bool every);
// "no-reply, unplugged, delay:MS, ...": every form of kFaultKinds, then the garbles.
std::string FaultSyntaxList();

// How replies can be garbled: the name a fault list gives it (none for no
// garbling), the panel's choice and the panel's words for it in force (UTF-8).
struct GarbleFacts {
  Garble garble;
  const char* name;
  const char* choice;
  const char* inForce;
};
inline constexpr GarbleFacts kGarbles[] = {
    {Garble::None, nullptr, "しない", nullptr},
    {Garble::Short, "short", "短い応答", "短い応答"},
    {Garble::WrongValue, "wrong", "値を変える", "値を変えた応答"},
};
const GarbleFacts& GarbleOf(Garble garble);

// Faults as a comma-separated list: no-reply (no replies at all), unplugged,
// delay:MS (0-kMaxReplyDelayMs), error:EE (the next frame answered ERee, EE hex 01-FF),
// error:EE:every (every frame), short (replies cut short), wrong (a wrong
// last digit); "none" alone is no fault, plugged in. nullopt with the cause
// in `why` when any entry is not one of these, or when two entries ask for
// different values of one fault (short and wrong, two errors, two delays):
// both are named. An entry given twice is one.
std::optional<Faults> ParseFaults(const std::string& list, std::string& why);
// The list that ParseFaults reads back as the same faults ("none" for none).
std::string FaultList(const Faults& faults);
// Switches the board's faults to exactly these.
void ApplyFaults(const Faults& faults, HostedBoard& board);
// The board as the settings prepare it: outside world, delay, silence, the
// faults of QUORVEL_SIM_FAULT and the plug.
void PrepareBoard(const SimSettings& settings, HostedBoard& board);
// Whether the settings want the board unplugged.
bool WantsUnplugged(const SimSettings& settings);

}  // namespace board_sim
