#pragma once
// A concurrent work queue: a fixed pool of worker threads running queued
// tasks in any order. `wait` blocks until every task queued so far is done.
// Tasks must not throw. Used by the PDF engine to decode and compress the
// streams of a document in parallel.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkQueue {
 public:
  // 0 threads: one per core of the machine.
  explicit WorkQueue(size_t threads = 0);
  ~WorkQueue();  // waits for the queued tasks, then stops the workers
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void async(std::function<void()> task);
  void wait();

  // The machine's cores (at least 1).
  static size_t defaultThreadCount();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
