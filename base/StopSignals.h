#pragma once
// Holding off Ctrl-C and SIGTERM for a few steps that must not be cut in
// two (a temporary file made and listed for cleanup, a child started and
// recorded), and ending by such a signal from a handler. It uses nothing
// of the project.

#include <errno.h>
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

// For a signal handler (async-signal-safe): restores the default action of
// sig and raises it, so the process ends as the signal would have ended it
// once the handler returns (the signal is blocked while its handler runs).
// errno is kept.
inline void endBySignal(int sig) {
  const int savedErrno = errno;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = savedErrno;
}

}  // namespace base
