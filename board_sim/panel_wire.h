// The wire between the simulated board's library and the board panel
// (quorvel-board), over a Unix-domain stream socket. Documented in
// docs/board-panel-wire.md.
//
// Every message: a 4-byte little-endian length L (1..kMaxMessage), then L
// bytes: a type byte and its payload. Integers are little-endian.
//
//   library -> panel                         panel -> library
//   01 Hello  u16 version                    81 Hello  u16 version
//   02 Open   u8 direction, u32 instance     82 Open   u8 status (OpenStatus)
//   03 Write  the frame's bytes              83 Write  u8 ok
//   04 Read   u32 capacity, u32 timeout ms   84 Read   u8 ok, the bytes read
//   05 Close  u8 direction                   85 Close  u8 ok
//   control (version 2; quorvel-board set / state):
//   06 Control the command's text            86 Control u8 ok, a sentence when refused
//   07 State  u8 format (0 text, 1 JSON)     87 State  the board's state as text
//
// Each request is answered by exactly one reply of the matching type, in
// order. A connection speaks the version its Hello names (1 or 2); control
// messages on a version 1 connection are refused like an unknown type. The decoder takes bytes as they arrive and never trusts them: a bad
// length, an unknown type or a payload of the wrong size is an error that
// ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace board_sim::wire {

inline constexpr std::uint16_t kVersion = 2;
inline constexpr std::uint16_t kOldestVersion = 1;
inline constexpr std::size_t kMaxMessage = 4096;
inline constexpr const char* kSocketName = "quorvel-board.sock";
// The longest a server waits for a reply to one Read; a longer time-out is
// cut to it (the library's wait for the answer never overflows).
inline constexpr std::uint32_t kMaxReadTimeoutMs = 60000;

// The socket of board K of a rack: kSocketName for board 0 (as before racks),
// "quorvel-board-K.sock" for the others.
std::string SocketName(std::uint32_t instance);

enum class Type : std::uint8_t {
  Hello = 0x01,
  Open = 0x02,
  Write = 0x03,
  Read = 0x04,
  Close = 0x05,
  Control = 0x06,
  State = 0x07,
  HelloReply = 0x81,
  OpenReply = 0x82,
  WriteReply = 0x83,
  ReadReply = 0x84,
  CloseReply = 0x85,
  ControlReply = 0x86,
  StateReply = 0x87,
};

enum class OpenStatus : std::uint8_t { Ok = 0, Busy = 1, NoSuchBoard = 2, Unplugged = 3 };

// One message. A type carries only the fields its layout names (the table
// above); the others stay 0 and are not sent.
struct Message {
  Type type = Type::Hello;
  std::uint32_t version = 0;    // Hello, HelloReply
  std::uint32_t direction = 0;  // Open, Close: 0 write pipe, 1 read pipe
  std::uint32_t instance = 0;   // Open
  std::uint32_t capacity = 0;   // Read
  std::uint32_t timeoutMs = 0;  // Read
  std::uint32_t format = 0;     // State: 0 text, 1 JSON
  std::uint32_t status = 0;     // OpenReply (OpenStatus)
  std::uint32_t ok = 0;         // WriteReply, ReadReply, CloseReply, ControlReply: 1 done, 0 failed
  std::string bytes{};          // Write, ReadReply, Control, ControlReply, StateReply
  bool operator==(const Message&) const = default;
};

// The message's bytes, length first. Fields its type does not carry are left out.
std::string Encode(const Message& message);

class Decoder {
 public:
  enum class Result { NeedMore, Ready, Error };
  void Feed(const char* data, std::size_t size) { buffer_.append(data, size); }
  // The next whole message, if one has arrived. After an Error the decoder
  // stays in error; `why` says what was wrong.
  Result Next(Message& message, std::string& why);

 private:
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace board_sim::wire
