#pragma once
// The process's one pool of worker threads. Every piece of work the system
// runs in parallel (decoding and compressing PDF streams, reading large
// delimited files, loading the parts of a run at a join) runs on these
// threads, so nested parallel work never makes more threads than cores.
// It uses nothing of the project.
//
// Work is given to the pool through a TaskGroup: tasks run in any order, at
// most the group's limit at once. A thread that waits for its group runs the
// group's queued tasks itself meanwhile, so a task may start and wait for a
// group of its own (a part that loads a PDF, which decodes its streams in
// parallel) without ever blocking the pool: every wait makes progress. A task
// must not wait for anything else that a queued task would provide.
//
// The pool has one thread per core, made when the first group is, and lives
// until the process ends. Its threads block the asynchronous signals SIGINT,
// SIGTERM, SIGHUP and SIGCHLD, which stay with the program's own threads.

#include <cstddef>
#include <functional>
#include <memory>

namespace base {

class TaskGroup {
 public:
  // At most `limit` of the group's tasks run at once; 0: one per core.
  explicit TaskGroup(std::size_t limit = 0);
  // Waits for every task given.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues a task. Tasks must not throw.
  void run(std::function<void()> task);
  // Returns when every task given so far (and every task those gave) has
  // run; the calling thread runs queued tasks of the group meanwhile.
  void wait();

  // The machine's cores (at least 1): the pool's threads.
  static std::size_t coreCount();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Calls work(i) for every i below count, at most `threads` at once (0: one
// per core), the calling thread among them; each takes the next index not
// yet taken, so a thread that gets less of a busy machine does fewer. Returns
// when all are done. work must not throw.
void forEachIndex(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& work);

}  // namespace base
