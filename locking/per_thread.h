// One object of type T for each thread that asks, made on the thread's
// first use and destroyed when that thread ends.
//
// Kept under a POSIX thread key rather than in thread_local variables: our
// USB libraries are loaded with dlopen, where thread_local data is dynamic
// TLS, allocated by glibc behind the program's back, and LeakSanitizer's
// tracer crashes walking it at the exit of a program that used a board from
// several threads. A key's value is plain heap memory.
//
// An instance lives as long as the process (its key is never deleted: the
// libraries are used from exit-time destructors); make it with new and
// never delete it. Standard library and POSIX only.
#pragma once

#include <pthread.h>

#include <memory>

namespace locking {

template <typename T>
class PerThread {
 public:
  PerThread() { keyMade_ = pthread_key_create(&key_, &Destroy) == 0; }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // This thread's object, made (default-constructed) on first use; null only
  // when no key could be made or set. T's constructor may throw.
  T* Get() {
    if (T* own = Find()) return own;
    if (!keyMade_) return nullptr;
    auto made = std::make_unique<T>();
    if (pthread_setspecific(key_, made.get()) != 0) return nullptr;
    return made.release();
  }

  // This thread's object if it has one; makes nothing.
  T* Find() const { return keyMade_ ? static_cast<T*>(pthread_getspecific(key_)) : nullptr; }

 private:
  static void Destroy(void* object) { delete static_cast<T*>(object); }

  pthread_key_t key_{};
  bool keyMade_ = false;
};

}  // namespace locking
