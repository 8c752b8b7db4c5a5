/*
 * Runs one board for Python on a slot of a shared library's link: arguments are checked, the
 * client does the exchange, and a failure it returns is thrown as Failure. Command and Raw check
 * their arguments before taking the lock, so a bad call does not wait for another thread's
 * exchange. The slot number is the state the rest hangs on: at -1 there is no client and commands
 * are refused. The constructor either leaves slot and client both set or gives the slot back and
 * throws.
 */
#include "python/src/board.h"

#include <stdexcept>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "python/src/failure.h"

namespace quorvel_py {

namespace {

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

// A Failure that tests false means success, so this can follow a client call directly.
void Throw(const board_client::Failure& failure) {
  if (failure) throw Failure(failure);
}

}  // namespace

Board::Board(BoardLibrary& library, int instance, FrameOptions options)
    : library_(library), instance_(instance), options_(options) {
  Require(instance >= 0 && instance <= 255, "instance must be 0-255");
  board_client::Options client;
  client.checksum = options_.checksum;
  client.noReply = options_.noReply;
  client.replyTimeoutMs = options_.timeoutMs > 0 ? options_.timeoutMs : board_client::kDefaultReplyTimeoutMs;
  client.openWaitMs = options_.openWaitMs;
  client.simulated = library_.simulated();
  location_ = options_.location.empty() ? library_.LocationOf(instance_) : options_.location;
  client.location = location_;
  locking::MutexLock guard(lock_);
  slot_ = library_.TakeSlot();
  client_ = std::make_unique<board_client::BoardClient>(library_.link(), slot_, instance_, client, options_.interrupted);
  // The destructor does not run for an object whose constructor throws, so the slot is handed back
  // here. Without that it would stay taken for as long as the process lives.
  if (board_client::Failure failure = client_->Open()) {
    library_.GiveSlot(slot_);
    slot_ = -1;
    client_.reset();
    throw Failure(std::move(failure));
  }
}

Board::~Board() { Close(); }

bool Board::closed() {
  locking::MutexLock guard(lock_);
  return slot_ < 0;
}

void Board::Close() {
  locking::MutexLock guard(lock_);
  if (slot_ < 0) return;
  // The pipes are closed while the slot is still held. Once GiveSlot returns, another Board may
  // take the same number, and closing it then would shut that board's pipes.
  library_.link().CloseSlot(slot_);
  library_.GiveSlot(slot_);
  slot_ = -1;
  client_.reset();
}

board_client::BoardClient& Board::Client() {
  if (slot_ < 0) throw std::logic_error("the board is closed");
  client_->BeginCommand();
  return *client_;
}

CString Board::Command(const std::string& code, const std::vector<int>& fields, const CString& text) {
  const board_facts::CommandFacts* command = code.size() == 2 ? board_facts::FindCommand(code) : nullptr;
  if (!command) throw std::invalid_argument("'" + code + "' is not a command of the board");
  if (fields.size() != command->ArgumentCount()) {
    throw std::invalid_argument(code + " takes " + std::to_string(command->ArgumentCount()) + " fields, not " +
                                std::to_string(fields.size()));
  }
  // Counts the caller's fields, while i counts the row's. A FromText kind has no entry in
  // `fields`, so the two drift apart: in a row whose second of three kinds is FromText, i = 2
  // reads fields[1].
  std::size_t given = 0;
  for (std::size_t i = 0; i < command->fieldCount; ++i) {
    const board_facts::FieldKindFacts& kind = board_facts::FieldKindOf(command->fieldKinds[i]);
    if (kind.entry == board_facts::FieldEntry::FromText) continue;
    const int value = fields[given++];
    Require(board_facts::FieldAccepts(kind.kind, value) && value < kind.values,
            std::string(kind.name) + " must be " + board_facts::FieldChoices(kind.kind) + " (0-" +
                std::to_string(kind.values - 1) + ")");
  }
  Require(command->TakesText() || text.empty(), code + " takes no text");
  if (command->TextIsLcdCells()) {
    // This relies on the loop above having passed every field. A start beyond kLcdCells would make
    // the difference negative, and the cast would turn it into a huge room.
    const int start = board_facts::TextStartCell(*command, fields);
    const auto room = static_cast<std::size_t>(board_facts::kLcdCells - start);
    Require(text.size() <= room, std::to_string(text.size()) + " characters do not fit in the " +
                                     std::to_string(room) + " cells from position " + std::to_string(start));
  }
  // The two extra characters are the checksum's, so a text that just fits without one is refused
  // with one.
  Require(text.size() + command->EchoLength() + (options_.checksum ? 2 : 0) <= board_facts::kMaxFrameBeforeCr,
          "the text makes a frame longer than the board takes");
  locking::MutexLock guard(lock_);
  const board_client::BoardClient::Answer answer = Client().Command(*command, fields, text);
  Throw(answer.failure);
  return answer.value;
}

CString Board::Raw(const CString& text) {
  Require(!text.empty(), "the command text is empty");
  locking::MutexLock guard(lock_);
  board_client::BoardClient::Answer answer = Client().Send(text);
  Throw(answer.failure);
  CString reply = answer.reply;
  // back() must not be called on an empty reply, which is what a frame sent without waiting
  // leaves.
  if (!reply.empty() && reply.back() == '\r') reply.pop_back();
  return reply;
}

std::vector<SelfTestFault> Board::SelfTest(std::string& hint) {
  locking::MutexLock guard(lock_);
  std::vector<board_client::LineFault> found;
  // A failed run throws here, before `hint` is written, so the caller's string keeps its old
  // content.
  Throw(Client().SelfTest(found));
  hint = board_client::SelfTestHint(found);
  std::vector<SelfTestFault> faults;
  for (const board_client::LineFault& fault : found) {
    faults.push_back({fault.line, board_client::FaultKindName(fault.kind), fault.other, fault.Name(), fault.Description()});
  }
  return faults;
}

}  // namespace quorvel_py
