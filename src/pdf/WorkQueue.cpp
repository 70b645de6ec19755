/*
 * Runs queued tasks on worker threads that the constructor starts and that sleep in `run` until
 * `async` wakes one. One mutex guards the task list, the busy count and the stop flag, and is
 * released while a task runs. The destructor waits for the tasks before it stops and joins the
 * threads.
 */
#include "pdf/WorkQueue.h"

size_t WorkQueue::defaultThreadCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

WorkQueue::WorkQueue(size_t threads) {
  if (!threads) threads = defaultThreadCount();
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

WorkQueue::~WorkQueue() {
  wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& w : workers_) w.join();
}

void WorkQueue::async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkQueue::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return tasks_.empty() && busy_ == 0; });
}

void WorkQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Counted before unlocking, or `wait` could miss a running task.
    ++busy_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --busy_;
    if (tasks_.empty() && busy_ == 0) idle_.notify_all();
  }
}
