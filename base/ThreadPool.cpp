#include "base/ThreadPool.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

// One mutex guards the pool and every group: tasks are coarse (a stream, a
// part of a file), so the lock is held for a few instructions per task.
// A group's State lives until its owner's wait() has seen it empty and idle;
// a worker touches a State only under the lock and never after it has
// counted its task as finished.

struct TaskGroup::State {
  std::size_t limit = 1;
  std::size_t running = 0;
  std::deque<std::function<void()>> queued;
  std::condition_variable changed;  // a task finished or was queued
  int waiting = 0;                  // threads asleep on changed
  bool listed = false;              // in the pool's list of groups with queued tasks
};

namespace {

class Pool {
 public:
  static Pool& shared() {
    // Never destroyed: a worker may still be asleep in it while the
    // process exits.
    static Pool* const pool = new Pool();
    return *pool;
  }

  std::mutex mutex;
  std::condition_variable work;          // a group with queued tasks may run one
  std::deque<TaskGroup::State*> groups;  // groups with queued tasks, oldest first

  // The first queued task of a group below its limit; false when none.
  bool take(std::function<void()>& task, TaskGroup::State*& from) {
    for (auto it = groups.begin(); it != groups.end(); ++it) {
      TaskGroup::State* g = *it;
      if (g->running >= g->limit) continue;
      takeFrom(g, task);
      from = g;
      return true;
    }
    return false;
  }

  void takeFrom(TaskGroup::State* g, std::function<void()>& task) {
    task = std::move(g->queued.front());
    g->queued.pop_front();
    ++g->running;
    if (g->queued.empty()) unlist(g);
  }

  void unlist(TaskGroup::State* g) {
    if (!g->listed) return;
    groups.erase(std::find(groups.begin(), groups.end(), g));
    g->listed = false;
  }

  // Counts a task of g as finished (the lock held). A group that was at its
  // limit may run one more task now: a sleeping worker may take it (one
  // below the limit is taken by any worker that gets free anyway).
  void finished(TaskGroup::State* g) {
    const bool wasFull = g->running == g->limit;
    --g->running;
    if (g->waiting > 0) g->changed.notify_all();
    if (wasFull && !g->queued.empty()) work.notify_one();
  }

 private:
  Pool() {
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&block, sig);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    try {
      for (std::size_t i = 0; i < TaskGroup::coreCount(); ++i)
        std::thread([this] { serve(); }).detach();
    } catch (const std::system_error&) {
      // No more threads: waiting threads run their groups' tasks themselves.
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      std::function<void()> task;
      TaskGroup::State* from = nullptr;
      if (!take(task, from)) {
        work.wait(lock);
        continue;
      }
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      finished(from);
    }
  }
};

}  // namespace

std::size_t TaskGroup::coreCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

TaskGroup::TaskGroup(std::size_t limit) : state_(std::make_unique<State>()) {
  state_->limit = limit ? limit : coreCount();
  Pool::shared();
}

TaskGroup::~TaskGroup() { wait(); }

void TaskGroup::run(std::function<void()> task) {
  Pool& pool = Pool::shared();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    state_->queued.push_back(std::move(task));
    if (!state_->listed) {
      pool.groups.push_back(state_.get());
      state_->listed = true;
    }
    if (state_->waiting > 0) state_->changed.notify_all();
  }
  pool.work.notify_one();
}

void TaskGroup::wait() {
  Pool& pool = Pool::shared();
  State* g = state_.get();
  std::unique_lock<std::mutex> lock(pool.mutex);
  while (!g->queued.empty() || g->running > 0) {
    if (!g->queued.empty() && g->running < g->limit) {
      std::function<void()> task;
      pool.takeFrom(g, task);
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      pool.finished(g);
      continue;
    }
    ++g->waiting;
    g->changed.wait(lock);
    --g->waiting;
  }
}

void forEachIndex(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& work) {
  if (threads == 0) threads = TaskGroup::coreCount();
  threads = std::min(threads, count);
  std::atomic<std::size_t> next{0};
  auto some = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  if (threads > 1) {
    TaskGroup helpers(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) helpers.run(some);
    some();
    helpers.wait();
  } else {
    some();
  }
}

}  // namespace base
