/*
 * Hashes a whole byte string in one pass with nettle's SHA-256 and spells the digest as
 * hexadecimal text, keeping no state between calls.
 */
#include "program/digest.h"

#include <nettle/sha2.h>

#include <array>

namespace program {

std::string Sha256Hex(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // The high half goes first, so 0xA5 becomes "a5".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace program
