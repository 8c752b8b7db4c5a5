// The loopback self-test: the frames it sends, in order, and the analysis of
// what each receiving line did across the walking-one and walking-zero
// patterns (which wire line is faulty). Pure; the exchanges that send the
// frames and gather the readings are the caller's (the board client,
// which both front ends use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"

namespace board_client {

// The patterns one port drives: walking one (01, 02, ... 80), then walking
// zero (FE, FD, ... 7F).
std::vector<std::uint8_t> WalkingPatterns();

// What the receiving port read while the driving port drove `driven`.
struct LoopbackReading {
  std::uint8_t driven;
  std::uint8_t read;
};

// One frame of the self-test. In each direction (B drives C, then C drives
// B) the listening port becomes an input and the driving port an output; then
// for every pattern the driving port outputs it and the listening port is
// read: that reply's value is the reading of `pattern` in `direction`.
struct LoopbackStep {
  CString frame;
  bool isReading = false;
  int direction = 0;  // 0: B drives C, 1: C drives B
  std::uint8_t pattern = 0;
  int listeningPort = 0;  // of a reading: the port read (1 B, 2 C)
};
std::vector<LoopbackStep> LoopbackSteps();

// What puts both ports back as at power-on (inputs, latches cleared), sent
// after the steps on every way out while the link works; the mode is never
// touched.
std::vector<CString> LoopbackRestoreFrames();
// Whether `port` (0 A, 1 B, 2 C) is one of the two the restore puts back.
bool RestoredPort(int port);

enum class FaultKind { StuckHigh, StuckLow, Shorted, Wrong };
// "stuck-high", "stuck-low", "shorted", "wrong": the kind as a program reads it.
const char* FaultKindName(FaultKind kind);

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

// A hint for a person when the faults have one likely cause; empty
// otherwise. Every line stuck high is what ports B and C read with no plug
// joining them (inputs float high).
std::string SelfTestHint(const std::vector<LineFault>& faults);

}  // namespace board_client
