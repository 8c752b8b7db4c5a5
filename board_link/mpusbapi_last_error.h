// Why the calling thread's last _MPUSBOpen failed, as each of our USB
// libraries keeps it for _MPUSBGetLastError (see mpusbapi.h).
//
// Kept under a POSIX thread key, not in thread_local variables: the
// libraries are loaded with dlopen, where thread_local data is dynamic TLS,
// allocated by glibc behind the program's back; LeakSanitizer's tracer
// crashes walking it at the exit of a program that used a board from
// several threads. A key's value is plain heap memory that the thread's
// exit frees.
//
// One instance per library (OfThisLibrary), for the life of the process: a
// key is never deleted, since pipes may be opened from exit-time destructors.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board_link/mpusbapi.h"

namespace mpusbapi {

class LastOpenError {
 public:
  // The library's own: symbols are hidden, so each library that includes
  // this has its own record even when both are loaded in one process.
  static LastOpenError& OfThisLibrary() {
    static auto* causes = new LastOpenError;
    return *causes;
  }

  LastOpenError() { keyMade_ = pthread_key_create(&key_, &Free) == 0; }
  LastOpenError(const LastOpenError&) = delete;
  LastOpenError& operator=(const LastOpenError&) = delete;

  // This thread's last open ended so (MPUSB_ERROR_NONE and "" for success).
  void Record(DWORD code, const std::string& sentence) {
    Cause* cause = Own();
    if (!cause) return;
    cause->code = code;
    cause->sentence = sentence;
  }

  // _MPUSBGetLastError: the code, and the sentence cut to fit `capacity`
  // bytes with its NUL (nothing written when `sentence` is null or capacity 0).
  DWORD Report(char* sentence, DWORD capacity) const {
    const Cause* cause = keyMade_ ? static_cast<const Cause*>(pthread_getspecific(key_)) : nullptr;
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

  static void Free(void* cause) { delete static_cast<Cause*>(cause); }

  // This thread's record, made on first use; null only when no key could be
  // made or memory ran out (the cause is then lost, the open's result is not).
  Cause* Own() {
    if (!keyMade_) return nullptr;
    auto* cause = static_cast<Cause*>(pthread_getspecific(key_));
    if (!cause) {
      cause = new Cause;
      if (pthread_setspecific(key_, cause) != 0) {
        delete cause;
        return nullptr;
      }
    }
    return cause;
  }

  pthread_key_t key_{};
  bool keyMade_ = false;
};

}  // namespace mpusbapi
