#pragma once
// Holding off Ctrl-C and SIGTERM for a few steps that must not be cut in
// two (a temporary file made and listed for cleanup, a child started and
// recorded). It uses nothing of the project.

#include <pthread.h>
#include <signal.h>

namespace base {

// Blocks SIGINT and SIGTERM in the calling thread for its lifetime; a signal
// that comes meanwhile is delivered when the block ends.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace base
