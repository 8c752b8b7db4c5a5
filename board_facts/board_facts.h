// What every program knows about the board, declared once: its size (ports,
// lines, A/D channels, LCD, longest frame) and its refusals "ERee". The
// console, quorvel, the simulated board and the panel all take these from
// here, so they cannot disagree (docs/board-protocol.md describes them).
//
// An error code is written as two upper-case hex digits after "ER", as every
// field of the board's replies is: code 10 is "ER0A". Reading takes either
// case, as the board takes the fields of a frame.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace board_facts {

inline constexpr int kPorts = 3;         // A, B and C, numbered 0 to 2 in frames
inline constexpr int kLinesPerPort = 8;  // bit k of a port's byte is its line k
inline constexpr int kAdChannels = 8;
inline constexpr int kAdMaximum = 1023;  // ten bits
inline constexpr int kLcdLines = 4;
inline constexpr int kLcdColumns = 20;
inline constexpr int kLcdCells = kLcdLines * kLcdColumns;
// The board discards a frame longer than this before its carriage return
// (the text and any checksum digits) and answers ER05.
inline constexpr std::size_t kMaxFrameBeforeCr = 255;

enum ErrorCode : int {
  kUnknownCommand = 1,
  kChecksum = 2,
  kMalformed = 3,
  kWrongMode = 4,
  kTooLong = 5,
};

// A refusal the board makes: its code, what it means, and the few words the
// board panel shows for it.
struct BoardErrorFacts {
  ErrorCode code;
  const char* meaning;
  const char* caption;  // UTF-8
};

inline constexpr BoardErrorFacts kBoardErrors[] = {
    {kUnknownCommand, "unknown command code", "不明なコマンド"},
    {kChecksum, "checksum wrong or missing", "チェックサム"},
    {kMalformed, "a field is malformed or out of range", "フィールド不正"},
    {kWrongMode, "not available in the current mode", "モード違い"},
    {kTooLong, "frame too long", "フレーム過長"},
};

// The facts of a code the board uses; nullptr for any other code.
const BoardErrorFacts* FindBoardError(int code);

// "ER" and the code's two hex digits (code taken modulo 256): "ER0A".
std::string ErrorText(int code);

// The code of a text that starts "ER" and two hex digits of either case
// (whatever follows them); nullopt for any other text.
std::optional<int> ErrorCodeOf(std::string_view text);

}  // namespace board_facts
