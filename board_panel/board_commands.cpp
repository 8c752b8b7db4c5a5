/*
 * Carries out the command-line requests for one simulated board and turns each outcome into an
 * exit status. RunBoardCommand checks --instance, sorts the arguments, then tries set, state,
 * --power-cycle and --headless in that order. Control and State send a message to a running board
 * through a PanelClient. PowerCycle instead rewrites the stored board, and is reached only when
 * the connection attempt reports that there is no panel.
 */
#include "board_panel/board_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board_panel/headless.h"
#include "board_sim/board_store.h"
#include "board_sim/panel_client.h"
#include "board_sim/sim_settings.h"
#include "bytes/numbers.h"

namespace board_panel {

namespace {

int PowerCycle(std::uint32_t instance) {
  std::string why;
  auto store = board_sim::BoardStore::ForInstance(instance, why);
  if (!store) {
    std::fprintf(stderr, "quorvel-board: %s\n", why.c_str());
    return 1;
  }
  // Only the board's host may rewrite its state: never beside a live server
  // (even a stopped one) or a program that holds the board.
  board_sim::HostLock::Holder holder{};
  // The hold has to be gained before Load and Save, so that no other host changes the state
  // between them.
  if (!store->Hold(false, holder, why)) {
    if (holder == board_sim::HostLock::Holder::Program) {
      std::fprintf(stderr, "quorvel-board: board %u is held by a program; power-cycle it once that program ends\n",
                   instance);
      return 3;
    }
    if (holder == board_sim::HostLock::Holder::Server) {
      std::fprintf(stderr, "quorvel-board: %s, but it does not answer; nothing was power-cycled\n", why.c_str());
      return 3;
    }
    std::fprintf(stderr, "quorvel-board: %s\n", why.c_str());
    return 1;
  }
  board_sim::StoredBoard board;
  // When nothing can be loaded, the default-constructed board is powered on and saved instead; a
  // failed load does not end the command.
  if (auto kept = store->Load(why)) board = *kept;
  board.model.PowerOn();  // the outside world is not the board's: it stays
  board.plugged = true;
  if (!store->Save(board, why)) {
    std::fprintf(stderr, "quorvel-board: %s\n", why.c_str());
    return 1;
  }
  std::printf("board %u: powered on afresh\n", instance);
  return 0;
}

// An empty reason means that nothing runs for the instance, so the hint on starting a board is
// printed instead. The status is 3 either way, which lets callers return this result directly.
int NoBoard(std::uint32_t instance, const std::string& why) {
  if (!why.empty()) {
    std::fprintf(stderr, "quorvel-board: %s\n", why.c_str());
  } else {
    std::fprintf(stderr, "quorvel-board: no board is running for instance %u (start quorvel-board or "
                         "quorvel-board --headless)\n", instance);
  }
  return 3;
}

// The running board of `instance`, or null after saying why there is none.
std::unique_ptr<board_sim::PanelClient> Running(std::uint32_t instance, bool quiet = false) {
  auto connection = board_sim::PanelClient::Connect(instance);
  if (!connection.client && !quiet) NoBoard(instance, connection.why);
  // The move is needed: client is a member of a local, which a return does not move by itself, and
  // a unique_ptr cannot be copied.
  return std::move(connection.client);
}

// One control command to the running board of `instance`.
int Control(std::uint32_t instance, const std::string& command,
            std::unique_ptr<board_sim::PanelClient> board = nullptr) {
  // A caller that is already connected hands its client over, and no second connection is made.
  if (!board) board = Running(instance);
  if (!board) return 3;
  board_sim::wire::Message reply;
  if (!board->Call({.type = board_sim::wire::Type::Control, .bytes = command}, board_sim::wire::Type::ControlReply, reply,
                   5000)) {
    std::fprintf(stderr, "quorvel-board: board %u did not answer\n", instance);
    return 3;
  }
  // The board answered but refused the command; its own text says why, and the status is 2 rather
  // than the 3 used for no answer.
  if (reply.ok == 0) {
    std::fprintf(stderr, "quorvel-board: set %s: %s\n", command.c_str(), reply.bytes.c_str());
    return 2;
  }
  if (command == "power-cycle") std::printf("board %u: powered on afresh\n", instance);
  return 0;
}

int State(std::uint32_t instance, bool json) {
  auto board = Running(instance);
  if (!board) return 3;
  board_sim::wire::Message reply;
  if (!board->Call({.type = board_sim::wire::Type::State, .format = json ? 1u : 0u}, board_sim::wire::Type::StateReply,
                   reply, 5000)) {
    std::fprintf(stderr, "quorvel-board: board %u did not answer\n", instance);
    return 3;
  }
  // Written by length, exactly as the board sent it, with no newline added.
  std::fwrite(reply.bytes.data(), 1, reply.bytes.size(), stdout);
  return 0;
}

}  // namespace

// The value of --instance, or -1 when it is missing; -2 when it is not a
// board number.
long InstanceValue(int argc, char** argv) {
  // The first --instance decides; later ones are not looked at.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--instance") != 0) continue;
    if (i + 1 >= argc) return -2;
    const auto instance = bytes::ParseDigits(argv[i + 1], bytes::Base::Decimal, 9, board_sim::kMaxBoards - 1);
    return instance ? static_cast<long>(*instance) : -2;
  }
  return -1;
}

// Both negative results become board 0, so a malformed number must be refused before this is
// called.
std::uint32_t BoardInstance(int argc, char** argv) {
  const long instance = InstanceValue(argc, argv);
  return instance < 0 ? 0 : static_cast<std::uint32_t>(instance);
}

std::optional<int> RunBoardCommand(int argc, char** argv) {
  if (InstanceValue(argc, argv) == -2) {
    std::fprintf(stderr, "quorvel-board: --instance takes a board number from 0 to %u\n", board_sim::kMaxBoards - 1);
    return 2;
  }
  const std::uint32_t instance = BoardInstance(argc, argv);
  std::vector<std::string> words;
  std::string format = "text";
  bool powerCycle = false, headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--instance") {
      // Skips the value so that it is not taken for a word: "set --instance 2 plug on" still gives
      // the command "plug on".
      ++i;
    } else if (arg == "--format" && i + 1 < argc) {
      // A --format with nothing after it does not get here. Following state, it becomes a second
      // word, which the usage check below refuses.
      format = argv[++i];
    } else if (arg == "--power-cycle") {
      powerCycle = true;
    } else if (arg == "--headless") {
      headless = true;
    } else if (!words.empty() || arg == "set" || arg == "state") {
      // Collecting starts at set or state, and later arguments that match no option join them.
      // Unknown arguments before that are passed over.
      words.push_back(arg);
    }
  }
  if (!words.empty() && words[0] == "set") {
    if (words.size() < 2) {
      std::fprintf(stderr, "quorvel-board: set what? input A=C3, adc 3=512, plug on|off, loopback on|off, "
                           "fault LIST|none\n");
      return 2;
    }
    std::string command;
    // Joins the words after set with single spaces: "set", "adc", "3=512" become "adc 3=512".
    for (std::size_t w = 1; w < words.size(); ++w) command += (w > 1 ? " " : "") + words[w];
    return Control(instance, command);
  }
  if (!words.empty() && words[0] == "state") {
    if (words.size() > 1 || (format != "text" && format != "json")) {
      std::fprintf(stderr, "quorvel-board: usage: quorvel-board [--instance K] state [--format text|json]\n");
      return 2;
    }
    return State(instance, format == "json");
  }
  // Tested before --headless, so when both are given the board is power-cycled and not served.
  if (powerCycle) {
    // A running panel or headless board is the board: power-cycle that one.
    auto connection = board_sim::PanelClient::Connect(instance);
    // The connection just made is passed on, so the command reaches the same server that was
    // found.
    if (connection.client) return Control(instance, "power-cycle", std::move(connection.client));
    // A server that is there but cannot be reached is not passed by.
    if (!connection.noPanel) return NoBoard(instance, connection.why + "; nothing was power-cycled");
    return PowerCycle(instance);
  }
  if (headless) return RunHeadless(argc, argv, instance);
  // No command was named, so the caller goes on to start the panel.
  return std::nullopt;
}

}  // namespace board_panel
