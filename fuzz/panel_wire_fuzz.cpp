// The board panel's decoder of what a client sends, as any bytes in any
// pieces: it never crashes, never yields a message larger than the limit,
// and once it fails it stays failed; control commands in it either change the
// board or are refused without changing anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "board_sim/board_control.h"
#include "board_sim/hosted_board.h"
#include "board_sim/panel_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wire = board_sim::wire;
  wire::Decoder decoder;
  std::size_t at = 0;
  bool failed = false;
  while (at < size) {
    const std::size_t piece = 1 + data[at] % 64;
    const std::size_t take = piece < size - at ? piece : size - at;
    decoder.Feed(reinterpret_cast<const char*>(data + at), take);
    at += take;
    wire::Message message;
    std::string why;
    for (auto result = decoder.Next(message, why); result != wire::Decoder::Result::NeedMore;
         result = decoder.Next(message, why)) {
      if (result == wire::Decoder::Result::Error) {
        failed = true;
        break;
      }
      if (failed || message.bytes.size() > wire::kMaxMessage) std::abort();
      // Control text is untrusted too: it changes the board or is refused, never more.
      if (message.type == wire::Type::Control) {
        board_sim::HostedBoard board;
        std::string refusal;
        const std::string before = board_sim::StateText(board, true);
        if (!board_sim::ApplyControl(message.bytes, board, refusal) && board_sim::StateText(board, true) != before) {
          std::abort();
        }
      }
      // What decodes, encodes back to a message of the same meaning.
      wire::Decoder again;
      const std::string encoded = wire::Encode(message);
      again.Feed(encoded.data(), encoded.size());
      wire::Message copy;
      if (again.Next(copy, why) != wire::Decoder::Result::Ready || !(copy == message)) {
        std::abort();
      }
    }
  }
  return 0;
}
