/*
 * Turns messages into length-prefixed bytes and back, driven by one table of payload layouts.
 * Encoding finds the type's row, writes its integers lowest byte first, appends the free bytes if
 * the row has them, and puts the length in front. Decoding works on a buffer that Feed fills in
 * pieces of any size: Next takes at most one whole message off its front per call, and the first
 * malformed one stops that Decoder for good.
 */
#include "board_sim/panel_wire.h"

#include <array>

namespace board_sim::wire {

namespace {

// A fixed-size field of a message: which member, and how many bytes.
struct Field {
  // Null marks an unused entry of the row; its width of 0 adds nothing to FixedSize.
  std::uint32_t Message::*member = nullptr;
  int width = 0;
};

// Each type's payload, declared once: its fixed fields in wire order, then
// (when `trailingBytes`) `bytes` to the end of the message. Encode and the
// decoder both walk it, so they cannot drift apart.
struct Layout {
  Type type;
  std::array<Field, 2> fields;
  bool trailingBytes;
};

constexpr Layout kLayouts[] = {
    {Type::Hello, {{{&Message::version, 2}}}, false},
    {Type::Open, {{{&Message::direction, 1}, {&Message::instance, 4}}}, false},
    {Type::Write, {}, true},
    {Type::Read, {{{&Message::capacity, 4}, {&Message::timeoutMs, 4}}}, false},
    {Type::Close, {{{&Message::direction, 1}}}, false},
    {Type::Control, {}, true},
    {Type::State, {{{&Message::format, 1}}}, false},
    {Type::HelloReply, {{{&Message::version, 2}}}, false},
    {Type::OpenReply, {{{&Message::status, 1}}}, false},
    {Type::WriteReply, {{{&Message::ok, 1}}}, false},
    {Type::ReadReply, {{{&Message::ok, 1}}}, true},
    {Type::CloseReply, {{{&Message::ok, 1}}}, false},
    {Type::ControlReply, {{{&Message::ok, 1}}}, true},
    {Type::StateReply, {}, true},
};

// Null for a byte without a row, which is how Next detects an unknown type.
const Layout* LayoutOf(Type type) {
  for (const Layout& layout : kLayouts) {
    if (layout.type == type) return &layout;
  }
  return nullptr;
}

std::size_t FixedSize(const Layout& layout) {
  std::size_t size = 0;
  for (const Field& field : layout.fields) size += static_cast<std::size_t>(field.width);
  return size;
}

void Put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t Get(const std::string& in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  // Without the unsigned char step, a byte such as 0xFF could sign-extend and set all the higher
  // bits.
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::string SocketName(std::uint32_t instance) {
  return instance == 0 ? std::string(kSocketName) : "quorvel-board-" + std::to_string(instance) + ".sock";
}

// Open with direction 1 and instance 3 has a 6-byte body, so it becomes 06 00 00 00 02 01 03 00 00
// 00.
std::string Encode(const Message& message) {
  std::string body(1, static_cast<char>(message.type));
  if (const Layout* layout = LayoutOf(message.type)) {
    for (const Field& field : layout->fields) {
      if (field.member) Put(body, message.*field.member, field.width);
    }
    if (layout->trailingBytes) body += message.bytes;
  }
  std::string out;
  Put(out, static_cast<std::uint32_t>(body.size()), 4);
  return out + body;
}

Decoder::Result Decoder::Next(Message& message, std::string& why) {
  // After a bad length the start of the next message cannot be found, so the failure is permanent.
  if (failed_) {
    why = "the connection already failed";
    return Result::Error;
  }
  if (buffer_.size() < 4) return Result::NeedMore;
  const std::uint32_t length = Get(buffer_, 0, 4);
  // Zero is refused because body[0] below needs a type byte.
  if (length == 0 || length > kMaxMessage) {
    failed_ = true;
    why = "message length " + std::to_string(length) + " outside 1.." + std::to_string(kMaxMessage);
    return Result::Error;
  }
  // The length stays in the buffer, so the next call reads it again.
  if (buffer_.size() < 4 + static_cast<std::size_t>(length)) return Result::NeedMore;
  const std::string body = buffer_.substr(4, length);
  buffer_.erase(0, 4 + static_cast<std::size_t>(length));

  const auto typeByte = static_cast<unsigned char>(body[0]);
  const Layout* layout = LayoutOf(static_cast<Type>(typeByte));
  if (!layout) {
    failed_ = true;
    why = "unknown message type " + std::to_string(typeByte);
    return Result::Error;
  }
  const std::size_t payload = body.size() - 1, fixed = FixedSize(*layout);
  // With trailing bytes the fixed size is only a minimum: a ReadReply of just its ok byte is
  // valid, while Open needs exactly 5.
  if (layout->trailingBytes ? payload < fixed : payload != fixed) {
    failed_ = true;
    why = "message type " + std::to_string(typeByte) + " with " + std::to_string(payload) +
          " payload bytes, expected " + std::to_string(fixed);
    return Result::Error;
  }
  // Clears what a reused message held before; on NeedMore or Error it is left untouched.
  message = Message{};
  message.type = layout->type;
  std::size_t at = 1;
  for (const Field& field : layout->fields) {
    if (!field.member) continue;
    message.*field.member = Get(body, at, field.width);
    at += static_cast<std::size_t>(field.width);
  }
  if (layout->trailingBytes) message.bytes = body.substr(at);
  return Result::Ready;
}

}  // namespace board_sim::wire
