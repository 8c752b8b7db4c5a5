/*
 * Plans the loopback test of ports B and C and turns its readings into line faults, without
 * talking to the board itself. BoardClient::SelfTest carries out the steps in order, files each
 * value read under its direction with the pattern driven, and then sends the restore frames. Each
 * direction is analysed on its own, and the two fault lists are merged so that a fault seen both
 * ways is told once. Nothing is kept between calls.
 */
#include "board_client/selftest.h"

#include <algorithm>

#include "board_facts/board_facts.h"
#include "protocol/commands.h"
#include "protocol/frame.h"

namespace board_client {

namespace {

constexpr int kPortB = 1, kPortC = 2;

bool Bit(std::uint8_t value, int bit) { return (value >> bit) & 1; }

}  // namespace

std::vector<LoopbackStep> LoopbackSteps() {
  std::vector<LoopbackStep> steps;
  const int drivers[] = {kPortB, kPortC};
  for (int direction = 0; direction < 2; ++direction) {
    const int from = drivers[direction];
    const int to = drivers[1 - direction];
    // The listening port becomes an input before the other becomes an output. On the second pass C
    // is still an input while B stops driving, so these steps never have both ports drive the
    // joined lines at once.
    steps.push_back({protocol::PortDirectionCommand(to, "FF")});
    steps.push_back({protocol::PortDirectionCommand(from, "00")});
    for (const std::uint8_t pattern : WalkingPatterns()) {
      steps.push_back({protocol::PortOutputCommand(from, protocol::Hex02(pattern))});
      // SelfTest reads through ReadPort with the last field; direction and pattern let it pair the
      // value with what was driven.
      steps.push_back({protocol::PortInputCommand(to), true, direction, pattern, to});
    }
  }
  return steps;
}

std::vector<CString> LoopbackRestoreFrames() {
  // Both ports stop driving before their latches are cleared.
  return {protocol::PortDirectionCommand(kPortB, "FF"), protocol::PortDirectionCommand(kPortC, "FF"),
          protocol::PortOutputCommand(kPortB, "00"), protocol::PortOutputCommand(kPortC, "00")};
}

bool RestoredPort(int port) { return port == kPortB || port == kPortC; }

std::vector<std::uint8_t> WalkingPatterns() {
  std::vector<std::uint8_t> patterns;
  for (int bit = 0; bit < 8; ++bit) patterns.push_back(static_cast<std::uint8_t>(1u << bit));
  // The cast keeps the low eight bits: bit 0 gives FE. With the walking ones above, any two lines
  // take all four level pairs, which AnalyseLoopback needs to tell a short from a good line.
  for (int bit = 0; bit < 8; ++bit) patterns.push_back(static_cast<std::uint8_t>(~(1u << bit)));
  return patterns;
}

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::StuckHigh: return "stuck-high";
    case FaultKind::StuckLow: return "stuck-low";
    case FaultKind::Shorted: return "shorted";
    case FaultKind::Wrong: return "wrong";
  }
  return "wrong";
}

std::string LineFault::Name() const { return "B" + std::to_string(line) + "/C" + std::to_string(line); }

std::string LineFault::Description() const {
  switch (kind) {
    case FaultKind::StuckHigh: return "stuck high";
    case FaultKind::StuckLow: return "stuck low";
    case FaultKind::Shorted: return "shorted to B" + std::to_string(other) + "/C" + std::to_string(other);
    case FaultKind::Wrong: return "reads wrong levels";
  }
  return "faulty";
}

// Without readings every line counts as matching, so an empty list yields no faults.
std::vector<LineFault> AnalyseLoopback(const std::vector<LoopbackReading>& readings) {
  std::vector<LineFault> faults;
  for (int k = 0; k < 8; ++k) {
    bool matches = true, allHigh = true, allLow = true;
    for (const auto& r : readings) {
      matches = matches && Bit(r.read, k) == Bit(r.driven, k);
      allHigh = allHigh && Bit(r.read, k);
      allLow = allLow && !Bit(r.read, k);
    }
    if (matches) continue;
    if (allHigh) {
      faults.push_back({k, FaultKind::StuckHigh});
      continue;
    }
    if (allLow) {
      faults.push_back({k, FaultKind::StuckLow});
      continue;
    }
    int shortedTo = -1;
    for (int j = 0; j < 8 && shortedTo < 0; ++j) {
      if (j == k) continue;
      bool follows = true, wiredAnd = true, wiredOr = true;
      for (const auto& r : readings) {
        const bool seen = Bit(r.read, k), own = Bit(r.driven, k), theirs = Bit(r.driven, j);
        follows = follows && seen == theirs;
        wiredAnd = wiredAnd && seen == (own && theirs);
        wiredOr = wiredOr && seen == (own || theirs);
      }
      if (follows || wiredAnd || wiredOr) shortedTo = j;
    }
    faults.push_back(shortedTo >= 0 ? LineFault{k, FaultKind::Shorted, shortedTo} : LineFault{k, FaultKind::Wrong});
  }
  return faults;
}

std::vector<LineFault> MergeFaults(const std::vector<LineFault>& first, const std::vector<LineFault>& second) {
  std::vector<LineFault> merged;
  const auto add = [&merged](const LineFault& fault) {
    for (const auto& known : merged) {
      if (known.kind != fault.kind) continue;
      if (known.line == fault.line && known.other == fault.other) return;
      // A short shows on both its lines, so 2 to 5 and 5 to 2 are one fault.
      if (fault.kind == FaultKind::Shorted && known.line == fault.other && known.other == fault.line) return;
    }
    merged.push_back(fault);
  };
  for (const auto& fault : first) add(fault);
  for (const auto& fault : second) add(fault);
  std::sort(merged.begin(), merged.end(), [](const LineFault& a, const LineFault& b) {
    return a.line != b.line ? a.line < b.line : static_cast<int>(a.kind) < static_cast<int>(b.kind);
  });
  // A short is named on its lower line.
  for (auto& fault : merged) {
    if (fault.kind == FaultKind::Shorted && fault.other < fault.line) std::swap(fault.line, fault.other);
  }
  // Renaming can lower a fault's line, so the list is ordered again.
  std::sort(merged.begin(), merged.end(), [](const LineFault& a, const LineFault& b) { return a.line < b.line; });
  return merged;
}

std::string SelfTestHint(const std::vector<LineFault>& faults) {
  // The count matters as well: all_of is true of an empty list, and a single stuck line does not
  // suggest a missing plug.
  const bool everyLineHigh =
      faults.size() == static_cast<std::size_t>(board_facts::kLinesPerPort) &&
      std::all_of(faults.begin(), faults.end(), [](const LineFault& fault) { return fault.kind == FaultKind::StuckHigh; });
  if (!everyLineHigh) return {};
  return "every line of ports B and C reads high whatever drives it: is the loopback plug fitted? The self-test "
         "needs the plug joining B and C line by line";
}

}  // namespace board_client
