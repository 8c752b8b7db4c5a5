#include "bytes/cp932.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <stdexcept>

#include "locking/per_thread.h"

namespace {

// An iconv descriptor keeps conversion state and is not safe to share
// between threads (boards decode their replies on threads of their own), so
// each thread opens its own, once per direction. glibc always ships CP932;
// a system without it cannot show the console's texts at all.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv lacks ") + from + " -> " + to);
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts one unit; false when iconv refuses it.
  bool Convert(const char* in, size_t inLen, std::string& out) const {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* inPtr = const_cast<char*>(in);
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(cd_, &inPtr, &inLen, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLen != 0) return false;
    out.append(buffer, outPtr);
    return true;
  }

 private:
  iconv_t cd_;
};

// This thread's pair, kept per thread without thread_local (see
// locking/per_thread.h: the USB libraries render bytes too). The thread's
// exit closes its pair.
struct Converters {
  Converter encoder{"CP932", "UTF-8"};
  Converter decoder{"UTF-8", "CP932"};
};

const Converters& ThreadConverters() {
  static auto* perThread = new locking::PerThread<Converters>;
  const Converters* own = perThread->Get();
  if (!own) throw std::runtime_error("no thread key for the code page");
  return *own;
}

const Converter& Encoder() { return ThreadConverters().encoder; }
const Converter& Decoder() { return ThreadConverters().decoder; }

size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

namespace bytes {

bool IsCp932LeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

namespace {

// Encodes character by character; a character CP932 cannot represent goes
// to `refuse`, which returns false to stop there. False when stopped.
bool EncodeEach(const std::string& utf8, std::string& out, const std::function<bool(const std::string&)>& refuse) {
  for (size_t i = 0; i < utf8.size();) {
    const size_t len = std::min(Utf8Length(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
    if (len == 1 && static_cast<unsigned char>(utf8[i]) < 0x80) {
      out += utf8[i];
    } else if (!Encoder().Convert(utf8.data() + i, len, out) && !refuse(utf8.substr(i, len))) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string Cp932FromUtf8(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  EncodeEach(utf8, out, [&out](const std::string&) {
    out += '?';
    return true;
  });
  return out;
}

bool Cp932FromUtf8Strict(const std::string& utf8, std::string& out, std::string& refused) {
  out.clear();
  return EncodeEach(utf8, out, [&refused](const std::string& character) {
    refused = character;
    return false;
  });
}

std::string Utf8FromCp932(const std::string& cp932) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(cp932.size() * 2);
  for (size_t i = 0; i < cp932.size();) {
    const auto b = static_cast<unsigned char>(cp932[i]);
    if (b < 0x80) {
      out += cp932[i];
      ++i;
      continue;
    }
    const size_t len = IsCp932LeadByte(b) && i + 1 < cp932.size() ? 2 : 1;
    if (Decoder().Convert(cp932.data() + i, len, out)) {
      i += len;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

}  // namespace bytes
