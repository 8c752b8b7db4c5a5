#include "board_sim/panel_wire.h"

namespace board_sim::wire {

namespace {

void Put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t Get(const std::string& in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::string SocketName(std::uint32_t instance) {
  return instance == 0 ? std::string(kSocketName) : "quorvel-board-" + std::to_string(instance) + ".sock";
}

std::string Encode(const Message& message) {
  std::string body(1, static_cast<char>(message.type));
  switch (message.type) {
    case Type::Hello:
    case Type::HelloReply:
      Put(body, message.a, 2);
      break;
    case Type::Open:
      Put(body, message.a, 1);
      Put(body, message.b, 4);
      break;
    case Type::Read:
      Put(body, message.a, 4);
      Put(body, message.b, 4);
      break;
    case Type::Close:
    case Type::State:
    case Type::OpenReply:
    case Type::WriteReply:
    case Type::CloseReply:
      Put(body, message.a, 1);
      break;
    case Type::ReadReply:
    case Type::ControlReply:
      Put(body, message.a, 1);
      body += message.bytes;
      break;
    case Type::Write:
    case Type::Control:
    case Type::StateReply:
      body += message.bytes;
      break;
  }
  std::string out;
  Put(out, static_cast<std::uint32_t>(body.size()), 4);
  return out + body;
}

Decoder::Result Decoder::Next(Message& message, std::string& why) {
  if (failed_) {
    why = "the connection already failed";
    return Result::Error;
  }
  if (buffer_.size() < 4) return Result::NeedMore;
  const std::uint32_t length = Get(buffer_, 0, 4);
  if (length == 0 || length > kMaxMessage) {
    failed_ = true;
    why = "message length " + std::to_string(length) + " outside 1.." + std::to_string(kMaxMessage);
    return Result::Error;
  }
  if (buffer_.size() < 4 + static_cast<std::size_t>(length)) return Result::NeedMore;
  const std::string body = buffer_.substr(4, length);
  buffer_.erase(0, 4 + static_cast<std::size_t>(length));

  message = Message{};
  message.type = static_cast<Type>(static_cast<unsigned char>(body[0]));
  const std::size_t payload = body.size() - 1;
  const auto expect = [&](std::size_t size) {
    if (payload == size) return true;
    failed_ = true;
    why = "message type " + std::to_string(static_cast<int>(message.type)) + " with " + std::to_string(payload) +
          " payload bytes, expected " + std::to_string(size);
    return false;
  };
  switch (message.type) {
    case Type::Hello:
    case Type::HelloReply:
      if (!expect(2)) return Result::Error;
      message.a = Get(body, 1, 2);
      return Result::Ready;
    case Type::Open:
      if (!expect(5)) return Result::Error;
      message.a = Get(body, 1, 1);
      message.b = Get(body, 2, 4);
      return Result::Ready;
    case Type::Read:
      if (!expect(8)) return Result::Error;
      message.a = Get(body, 1, 4);
      message.b = Get(body, 5, 4);
      return Result::Ready;
    case Type::Close:
    case Type::State:
    case Type::OpenReply:
    case Type::WriteReply:
    case Type::CloseReply:
      if (!expect(1)) return Result::Error;
      message.a = Get(body, 1, 1);
      return Result::Ready;
    case Type::ReadReply:
    case Type::ControlReply:
      if (payload < 1) {
        expect(1);
        return Result::Error;
      }
      message.a = Get(body, 1, 1);
      message.bytes = body.substr(2);
      return Result::Ready;
    case Type::Write:
    case Type::Control:
    case Type::StateReply:
      message.bytes = body.substr(1);
      return Result::Ready;
  }
  failed_ = true;
  why = "unknown message type " + std::to_string(static_cast<int>(static_cast<unsigned char>(body[0])));
  return Result::Error;
}

}  // namespace board_sim::wire
