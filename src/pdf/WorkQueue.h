#pragma once
// A concurrent work queue: queued tasks run in any order on the process's
// one thread pool (base/ThreadPool.h), at most `threads` of them at once.
// `wait` blocks until every task queued so far is done, running queued
// tasks itself meanwhile, so a task may use a queue of its own. Tasks must
// not throw. Used by the PDF engine to decode and compress the streams of a
// document in parallel.

#include <cstddef>
#include <functional>

#include "base/ThreadPool.h"

class WorkQueue {
 public:
  // 0 threads: one per core of the machine.
  explicit WorkQueue(size_t threads = 0) : group_(threads) {}
  ~WorkQueue() = default;  // waits for the queued tasks
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void async(std::function<void()> task) { group_.run(std::move(task)); }
  void wait() { group_.wait(); }

  // The machine's cores (at least 1).
  static size_t defaultThreadCount() { return base::TaskGroup::coreCount(); }

 private:
  base::TaskGroup group_;
};
