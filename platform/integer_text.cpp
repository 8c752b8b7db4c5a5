/*
 * Parses digit by digit and writes value only on success, so a failed call leaves the caller's
 * number untouched.
 */
#include "platform/integer_text.h"

#include <cctype>
#include <climits>

namespace platform {

bool ParseDecimalInteger(const CString& fullText, int& value) {
  const CString text = fullText.substr(0, 63);
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  long long magnitude = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // One past INT_MAX is let through because -2147483648 has that magnitude; stopping here also
    // keeps the long long from overflowing.
    if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;  // does not fit
  }
  const long long signedValue = negative ? -magnitude : magnitude;
  // With the sign applied, 2147483648 fails and -2147483648 passes.
  if (signedValue > INT_MAX || signedValue < INT_MIN) return false;
  value = static_cast<int>(signedValue);
  return true;
}

}  // namespace platform
