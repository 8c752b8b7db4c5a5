/*
 * Builds markup as strings: Element and Empty share Opening for the tag and its attributes, whose
 * values go through Escaped, while UrlPart prepares texts for use in addresses.
 */
#include "line_dashboard/html.h"

namespace line {

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the & of a reference just written is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UrlPart(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // char may be signed; without the cast a byte above 127 would give kHex a negative index. In
    // UTF-8, a/é becomes a%2F%C3%A9.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

namespace {

// Leaves the tag unclosed, so that the caller ends it with > or />.
std::string Opening(const char* tag, const Attributes& attributes) {
  std::string out = std::string("<") + tag;
  for (const auto& [name, value] : attributes) out += std::string(" ") + name + "=\"" + Escaped(value) + "\"";
  return out;
}

}  // namespace

Html Element(const char* tag, const Attributes& attributes, const Html& content) {
  return Html(Opening(tag, attributes) + ">" + content.str() + "</" + tag + ">");
}

Html Empty(const char* tag, const Attributes& attributes) { return Html(Opening(tag, attributes) + "/>"); }

}  // namespace line
