/*
 * Turns command text into the frame to send, and received bytes into reply text.
 */
#include "protocol/frame.h"

#include "bytes/hex.h"

namespace protocol {

std::uint8_t Checksum(const CString& text) {
  unsigned sum = 0;
  for (const char c : text) sum += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(sum & 0xFF);
}

CString Hex02(int value) { return bytes::HexUpper(static_cast<std::uint32_t>(value), 2); }

CString FrameCommand(const CString& text, bool withChecksum) {
  CString frame = text;
  // The sum covers the text alone: "PI00" adds up to 0xF9, giving "PI00F9" and the carriage
  // return.
  if (withChecksum) frame += Hex02(Checksum(text));
  frame += '\r';
  return frame;
}

CString ReplyText(const std::uint8_t* data, std::size_t count) {
  // The count bounds the scan, so the data needs no NUL.
  std::size_t length = 0;
  while (length < count && data[length] != 0) ++length;
  return CString(reinterpret_cast<const char*>(data), length);
}

}  // namespace protocol
