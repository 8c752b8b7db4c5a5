// The exchange against a hostile library, and the reading of what it
// returns: counts larger than asked, failures at any point, any bytes. The
// exchange must never read past its buffer or take more than it was given,
// and the reply readers must cope with any reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/commands.h"
#include "protocol/transaction.h"

namespace {

// Each call takes its behaviour from the fuzzer's bytes.
class HostilePipes : public protocol::BoardPipes {
 public:
  HostilePipes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool IsOpen() override { return open_; }
  bool Open() override { return open_ = Next() % 8 != 0; }
  void Close() override { open_ = false; }
  bool Write(const CString&, DWORD) override { return open_ && Next() % 8 != 0; }
  bool Read(std::uint8_t* buffer, DWORD capacity, DWORD* count, DWORD) override {
    if (!open_ || Next() % 16 == 0) return false;
    // What the library writes never exceeds what it was asked for; what it
    // claims may.
    const std::size_t written = std::min<std::size_t>({Next(), capacity, size_ - pos_});
    std::memcpy(buffer, data_ + pos_, written);
    pos_ += written;
    *count = static_cast<DWORD>(Next() % 4 == 0 ? Next() * 3u : written);
    return true;
  }
  void Pause(DWORD) override {}

 private:
  std::uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HostilePipes pipes(data, size);
  const protocol::Exchange exchange = protocol::RunExchange(pipes, "PI01", size % 2 == 0, true);
  if (exchange.reply.size() > protocol::kReplyCapacity) std::abort();
  if (exchange.replied != (exchange.error == protocol::Error::None)) std::abort();  // a reply was wanted
  if (!exchange.replied && !exchange.reply.empty()) std::abort();
  CString port;
  if (protocol::PortValueField(exchange.reply, port) && port.size() != 2) std::abort();
  int value = 0;
  protocol::AdValueField(exchange.reply, value);
  if (const auto error = protocol::ParseBoardError(exchange.reply)) {
    if (error->code < 0 || error->code > 0xFF || !error->meaning) std::abort();  // two hex digits
  }
  return 0;
}
