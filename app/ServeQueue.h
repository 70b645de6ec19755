#pragma once
// The main thread's job queue of brevora serve: the HTTP threads hand it
// work for the host, which runs one job at a time, in order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace app {

// The jobs of the main thread, one at a time, in order.
class MainQueue {
 public:
  // After stop() the job is dropped at once: a caller waiting in call()
  // then gets a broken promise instead of waiting for ever.
  void post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }
  // Runs the job on the main thread and waits for it.
  template <typename T>
  T call(std::function<T()> job) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
    std::future<T> result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }
  // Runs the jobs until stop(); the jobs waiting then are dropped. Main
  // thread.
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
        if (stopped_) {
          jobs_.clear();
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
};

}  // namespace app
