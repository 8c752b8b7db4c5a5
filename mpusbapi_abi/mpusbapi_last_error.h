// Why the calling thread's last _MPUSBOpen failed, as each of our USB
// libraries keeps it for _MPUSBGetLastError (see mpusbapi.h). Each thread's
// record is a locking::PerThread (no thread_local in a dlopen'ed library).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "mpusbapi_abi/mpusbapi.h"
#include "locking/per_thread.h"

namespace mpusbapi {

// What each of our libraries says of a board another program holds, word for
// word alike ("04D8:FF33" for `board`).
inline std::string BusySentence(const std::string& board) {
  return "the board " + board + " is held by another program; close it and try again";
}

class LastOpenError {
 public:
  // The library's own, for the life of the process: symbols are hidden, so
  // each library that includes this has its own record even when both are
  // loaded in one process.
  static LastOpenError& OfThisLibrary() {
    static auto* causes = new LastOpenError;
    return *causes;
  }

  // This thread's last open ended so (MPUSB_ERROR_NONE and "" for success).
  // Lost only when no thread record can be made; the open's result is not.
  void Record(DWORD code, const std::string& sentence) {
    if (Cause* cause = causes_.Get()) {
      cause->code = code;
      cause->sentence = sentence;
    }
  }

  // _MPUSBGetLastError: the code, and the sentence cut to fit `capacity`
  // bytes with its NUL (nothing written when `sentence` is null or capacity 0).
  DWORD Report(char* sentence, DWORD capacity) const {
    const Cause* cause = causes_.Find();
    if (sentence && capacity > 0) {
      const std::size_t length = cause ? std::min<std::size_t>(cause->sentence.size(), capacity - 1) : 0;
      if (length) std::memcpy(sentence, cause->sentence.data(), length);
      sentence[length] = '\0';
    }
    return cause ? cause->code : MPUSB_ERROR_NONE;
  }

 private:
  struct Cause {
    DWORD code = MPUSB_ERROR_NONE;
    std::string sentence;
  };

  locking::PerThread<Cause> causes_;
};

}  // namespace mpusbapi
