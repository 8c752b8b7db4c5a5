// Small uses of locking::Mutex, one per PROBE_ value, that clang's
// thread-safety analysis must accept or refuse (analysis_probes.sh).
#include "locking/annotated_mutex.h"

namespace {

struct Account {
  locking::Mutex lock;
  int balance GUARDED_BY(lock) = 0;

  void AddLocked(int amount) REQUIRES(lock) { balance += amount; }
};

int Probe(Account& account) {
#if PROBE == 1  // accepted: read under the scoped lock
  locking::MutexLock guard(account.lock);
  return account.balance;
#elif PROBE == 2  // refused: read without the lock
  return account.balance;
#elif PROBE == 3  // refused: written after the scoped lock let go
  locking::MutexLock guard(account.lock);
  guard.Unlock();
  account.balance = 1;
  return 0;
#elif PROBE == 4  // accepted: let go for a wait, taken back before the write
  locking::MutexLock guard(account.lock);
  guard.Unlock();
  guard.Lock();
  account.balance = 1;
  return 0;
#elif PROBE == 5  // refused: a function that needs the lock called without it
  account.AddLocked(1);
  return 0;
#elif PROBE == 6  // accepted: that function called with the lock held
  locking::MutexLock guard(account.lock);
  account.AddLocked(1);
  return account.balance;
#endif
}

}  // namespace

int main() {
  Account account;
  return Probe(account);
}
