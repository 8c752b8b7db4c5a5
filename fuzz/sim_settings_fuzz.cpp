// The QUORVEL_SIM_* variables as any bytes: the input is split at NUL bytes
// into the values of the variables, in the order below (an empty piece
// leaves a variable unset). The reader never crashes, keeps every value in
// its range, names a cause for an unplugged board, and its faults print to a
// list that reads back as the same faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_sim/sim_settings.h"

namespace {

constexpr const char* kVariables[] = {
    "QUORVEL_SIM_FAULT",  "QUORVEL_SIM_INPUTS",         "QUORVEL_SIM_HOLD",     "QUORVEL_SIM_ADC",
    "QUORVEL_SIM_BOARDS", "QUORVEL_SIM_REPLY_DELAY_MS", "QUORVEL_SIM_LOOPBACK", "QUORVEL_SIM_SILENT",
    "QUORVEL_SIM_UNPLUGGED",
};
constexpr std::size_t kCount = sizeof kVariables / sizeof kVariables[0];

bool Same(const board_sim::Faults& a, const board_sim::Faults& b) {
  return a.plugged == b.plugged && a.silent == b.silent && a.delayMs == b.delayMs && a.errorCode == b.errorCode &&
         (a.errorCode == 0 || a.errorEvery == b.errorEvery) && a.garble == b.garble;
}

void CheckFaultsRoundTrip(const board_sim::Faults& faults) {
  std::string why;
  const auto back = board_sim::ParseFaults(board_sim::FaultList(faults), why);
  if (!back || !Same(*back, faults)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (start <= size && values.size() < kCount) {
    const void* nul = std::memchr(data + start, 0, size - start);
    const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    values.emplace_back(reinterpret_cast<const char*>(data + start), end - start);
    start = end + 1;
  }
  const auto lookup = [&](const char* name) -> const char* {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (std::strcmp(name, kVariables[i]) == 0) return values[i].empty() ? nullptr : values[i].c_str();
    }
    return nullptr;
  };
  const board_sim::SimSettings settings = board_sim::ReadSimSettings(lookup);

  if (settings.boards < 1 || settings.boards > board_sim::kMaxBoards) std::abort();
  if (settings.replyDelayMs > 60000) std::abort();
  for (const auto& level : settings.adc) {
    if (level && *level > board_facts::kAdMaximum) std::abort();
  }
  for (std::size_t port = 0; port < settings.holdMask.size(); ++port) {
    if ((settings.holdLevels[port] & ~settings.holdMask[port]) != 0) std::abort();
  }
  if (board_sim::WantsUnplugged(settings) && settings.unpluggedBy.empty()) std::abort();
  for (const auto& problem : settings.problems) {
    if (problem.rfind("QUORVEL_SIM_", 0) != 0) std::abort();  // each problem names its variable
  }
  if (settings.faults) CheckFaultsRoundTrip(*settings.faults);

  // The fault list alone, as `quorvel-board set fault` takes it.
  if (!values.empty()) {
    std::string why;
    if (const auto faults = board_sim::ParseFaults(values.front(), why)) {
      CheckFaultsRoundTrip(*faults);
    } else if (why.empty()) {
      std::abort();
    }
  }
  return 0;
}
