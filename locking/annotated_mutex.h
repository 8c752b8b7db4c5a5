// A mutex that clang's thread-safety analysis can follow, and the scoped
// lock that holds it.
//
// Members a lock guards are declared GUARDED_BY(thatLock); functions that
// must be called with a lock held say REQUIRES(lock), those that take it
// themselves EXCLUDES(lock). Built with clang and -Wthread-safety (the
// thread-safety build of scripts/test.sh makes each finding an error), a
// read or write of a guarded member without its lock does not compile.
// Under other compilers the attributes vanish and these are a plain
// std::mutex and lock guard.
//
// No dependency beyond the standard library: the USB libraries that are
// loaded into other programs use it too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QUORVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUORVEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUORVEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUORVEL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUORVEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QUORVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUORVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) QUORVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUORVEL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUORVEL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace locking {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope. Unlock() and Lock() let go of it for a while
// (a wait that must not block others) and take it back; the analysis follows
// both, and the destructor releases it only when held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }
  // The standard's names for the two, for ConditionVariable's wait.
  void unlock() RELEASE() { Unlock(); }
  void lock() ACQUIRE() { Lock(); }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A wait for another thread's change to state a Mutex guards: the waiter
// holds the lock around each look at that state, as
//   while (!ready_) changed_.Wait(lock);
class ConditionVariable {
 public:
  // Lets go of the lock while it waits, and holds it again when it returns
  // (woken by a Notify, or spuriously: hence the loop).
  void Wait(MutexLock& lock) { condition_.wait(lock); }
  // The same, returning after `timeout` at the latest.
  template <class Rep, class Period>
  void WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> timeout) {
    condition_.wait_for(lock, timeout);
  }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable_any condition_;
};

}  // namespace locking
