// The loopback self-test's analysis: what each receiving line did across the
// walking-one and walking-zero patterns, and which wire line is faulty.
// Pure; the exchanges that gather the readings are the board session's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The patterns one port drives: walking one (01, 02, ... 80), then walking
// zero (FE, FD, ... 7F).
std::vector<std::uint8_t> WalkingPatterns();

// What the receiving port read while the driving port drove `driven`.
struct LoopbackReading {
  std::uint8_t driven;
  std::uint8_t read;
};

enum class FaultKind { StuckHigh, StuckLow, Shorted, Wrong };

// A wire line k joins B k and C k through the test plug.
struct LineFault {
  int line;
  FaultKind kind;
  int other = -1;  // the line it is shorted to
  std::string Name() const;         // "B3/C3"
  std::string Description() const;  // "stuck low", "shorted to B4/C4"
};

// The faults that readings of one direction show, one per line, in line
// order. A line that follows another line's pattern (alone, or ANDed or ORed
// with its own) is shorted to it.
std::vector<LineFault> AnalyseLoopback(const std::vector<LoopbackReading>& readings);

// Both directions together: a fault seen both ways is reported once; a
// short between two lines once, on the lower line.
std::vector<LineFault> MergeFaults(const std::vector<LineFault>& first, const std::vector<LineFault>& second);

}  // namespace cli
