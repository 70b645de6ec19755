// Worker processes for script evaluation, and the engine that feeds them.
//
// Wire format (little-endian 32-bit unsigned integers, u32):
//   request  = "BJSQ" u32 source (JsSource), u32 count, u32 nameLength, name,
//              count x (u32 index, u32 length, text bytes)
//   answer   = u32 index, u32 status (0 texts, 1 error, 2 memory limit),
//              u32 textCount, textCount x (u32 length, bytes)
// A worker answers the items of a request in their order; the engine hands a
// worker its next request only when the previous one is fully answered.
// Either side treats a frame outside the bounds below as a broken peer: the
// worker exits, the engine ends the worker.
//
// Each worker has one page of memory shared with the engine holding the
// index of the item it is evaluating (plus one; 0 when none) and the
// monotonic time the evaluation began. The engine ends a worker whose current
// item runs past the time limit; the item's index tells which one overran
// even when answers are still buffered in the worker.

#include "js/JsEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <thread>

#include "js/JsSandbox.h"

namespace js {

namespace {

constexpr std::uint32_t kRequestMagic = 0x51534A42;  // "BJSQ"
constexpr std::uint32_t kMaxNameLength = 1u << 20;
constexpr std::uint32_t kMaxScriptLength = 1u << 30;
constexpr std::uint32_t kMaxItemsPerRequest = 256;
constexpr std::size_t kMaxRequestBytes = 4u << 20;
constexpr std::size_t kWorkerFlushBytes = 64u << 10;
// A worker that neither starts an item nor answers for this long beyond the
// time limit is taken for stuck (for example in its start-up).
constexpr long long kStallGraceMs = 5000;
// Workers that die this many times in a row without answering anything end
// the batch: the remaining items fail.
constexpr int kMaxStartFailures = 3;

enum AnswerStatus : std::uint32_t { kAnswerTexts = 0, kAnswerError = 1, kAnswerMemory = 2 };

struct alignas(64) SharedStatus {
  std::atomic<std::uint64_t> current;  // item index + 1 while evaluating, else 0
  std::atomic<std::int64_t> startNs;   // CLOCK_MONOTONIC when that item began
};

std::int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void putU32(std::string& out, std::uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
  out.append(b, 4);
}

std::uint32_t getU32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}

std::string describeLimitSeconds(long long ms) {
  std::string s = std::to_string(ms / 1000);
  if (long long frac = ms % 1000) {
    std::string f = std::to_string(1000 + frac).substr(1);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + " s";
}

// ---- worker side ----

// Reads exactly n bytes; false at the end of input or on an error.
bool readFully(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r > 0) {
      p += r;
      n -= static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool writeFully(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r > 0) {
      p += r;
      n -= static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

[[noreturn]] void workerMain(int fd, SharedStatus* status, long long memoryBytes) {
  JsSandbox sandbox(memoryBytes);
  std::string out;
  std::string name;
  std::vector<std::pair<std::uint32_t, std::string>> items;
  for (;;) {
    char head[16];
    if (!readFully(fd, head, sizeof head) || getU32(head) != kRequestMagic) _exit(0);
    std::uint32_t source = getU32(head + 4), count = getU32(head + 8),
                  nameLength = getU32(head + 12);
    if (source > 1 || count > kMaxItemsPerRequest || nameLength > kMaxNameLength) _exit(0);
    name.resize(nameLength);
    if (!readFully(fd, name.data(), nameLength)) _exit(0);
    items.resize(count);
    for (auto& [index, script] : items) {
      char h[8];
      if (!readFully(fd, h, sizeof h)) _exit(0);
      index = getU32(h);
      std::uint32_t length = getU32(h + 4);
      if (length > kMaxScriptLength) _exit(0);
      script.resize(length);
      if (!readFully(fd, script.data(), length)) _exit(0);
    }
    for (auto& [index, script] : items) {
      status->startNs.store(nowNs(), std::memory_order_relaxed);
      status->current.store(std::uint64_t{index} + 1, std::memory_order_release);
      JsOutcome outcome = source == static_cast<std::uint32_t>(JsSource::FunctionBody)
                              ? sandbox.evaluateFunctionBody(script, name)
                              : sandbox.evaluate(script, name);
      status->current.store(0, std::memory_order_release);
      putU32(out, index);
      if (outcome.error) {
        putU32(out, sandbox.hitMemoryLimit() ? kAnswerMemory : kAnswerError);
        putU32(out, 1);
        putU32(out, static_cast<std::uint32_t>(outcome.error->size()));
        out += *outcome.error;
      } else {
        putU32(out, kAnswerTexts);
        putU32(out, static_cast<std::uint32_t>(outcome.strings.size()));
        for (const auto& s : outcome.strings) {
          putU32(out, static_cast<std::uint32_t>(s.size()));
          out += s;
        }
      }
      if (out.size() >= kWorkerFlushBytes) {
        if (!writeFully(fd, out.data(), out.size())) _exit(0);
        out.clear();
      }
      std::string().swap(script);
    }
    if (!out.empty() && !writeFully(fd, out.data(), out.size())) _exit(0);
    out.clear();
  }
}

// Closes every descriptor from `from` up.
void closeFrom(int from) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(from), ~0u, 0u) == 0) return;
#endif
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = from; fd < max; ++fd) close(fd);
}

}  // namespace

std::string timeLimitError(long long milliseconds) {
  return "time limit exceeded: the script ran longer than " + describeLimitSeconds(milliseconds);
}

std::string notEvaluatedError(int overruns) {
  return "not evaluated: " + std::to_string(overruns) +
         " evaluations of this batch ran past the time limit";
}

std::string memoryLimitError(long long bytes) {
  long long mb = bytes >> 20;
  std::string amount =
      (mb << 20) == bytes ? std::to_string(mb) + " MB" : std::to_string(bytes) + " bytes";
  return "memory limit exceeded: the script needed more than " + amount;
}

// ---- engine side ----

struct JsEngine::Pool {
  struct Worker {
    pid_t pid = -1;
    pid_t owner = -1;  // the process that started the worker
    int fd = -1;
    SharedStatus* status = nullptr;
    long long memoryBytes = 0;
    std::string in;                      // answers received, not yet parsed
    std::size_t inOffset = 0;            // parsed up to here
    std::vector<std::uint32_t> request;  // the items sent, in order
    std::size_t answered = 0;
    std::int64_t lastActivityNs = 0;
    bool untried = true;  // started and has not answered anything yet

    bool busy() const { return answered < request.size(); }
  };

  int maxWorkers = 1;
  std::vector<Worker> workers;

  explicit Pool(int max) : maxWorkers(max) {}
  ~Pool() {
    for (auto& w : workers) end(w);
  }

  // Starts a worker process; false when the platform refuses.
  bool start(Worker& w, long long memoryBytes) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    void* shared = mmap(nullptr, sizeof(SharedStatus), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      close(sv[0]);
      close(sv[1]);
      return false;
    }
    auto* status = new (shared) SharedStatus{};
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
      close(sv[0]);
      close(sv[1]);
      munmap(shared, sizeof(SharedStatus));
      return false;
    }
    if (pid == 0) {
      // The child: keep only its socket (as descriptor 3), standard error,
      // and /dev/null for standard input and output.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      int s = fcntl(sv[1], F_DUPFD, 10);
      int devNull = open("/dev/null", O_RDWR);
      if (s < 0 || devNull < 0) _exit(71);
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(s, 3);
      closeFrom(4);
      sigset_t all;
      sigemptyset(&all);
      sigprocmask(SIG_SETMASK, &all, nullptr);
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      signal(SIGPIPE, SIG_IGN);
      signal(SIGINT, SIG_IGN);  // the engine decides when a worker ends
      workerMain(3, status, memoryBytes);
    }
    close(sv[1]);
    w = Worker{};
    w.pid = pid;
    w.owner = getpid();
    w.fd = sv[0];
    w.status = status;
    w.memoryBytes = memoryBytes;
    w.lastActivityNs = nowNs();
    return true;
  }

  void end(Worker& w) {
    // In a fork of the engine's process the workers are not its children:
    // leave them to their parent.
    if (w.pid > 0 && w.owner == getpid()) {
      kill(w.pid, SIGKILL);
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (w.fd >= 0) close(w.fd);
    if (w.status) munmap(w.status, sizeof(SharedStatus));
    w = Worker{};
  }

  bool sendAll(Worker& w, const std::string& bytes, std::int64_t deadlineNs) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
      ssize_t r = send(w.fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) {
        p += r;
        n -= static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        std::int64_t left = deadlineNs - nowNs();
        if (left <= 0) return false;
        pollfd pfd{w.fd, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left / 1000000 + 1, 100)));
        continue;
      }
      return false;
    }
    return true;
  }

  // Reads what the worker has sent; false when it is gone.
  bool receive(Worker& w) {
    char buf[65536];
    for (;;) {
      ssize_t r = recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        w.in.append(buf, static_cast<std::size_t>(r));
        w.lastActivityNs = nowNs();
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;  // end of stream or error
    }
  }

  // Parses complete answers into results; false on a broken frame.
  bool parse(Worker& w, std::vector<JsOutcome>& results, std::vector<char>& done,
             std::size_t& remaining, const JsLimits& limits) {
    const std::uint64_t maxText = static_cast<std::uint64_t>(limits.memoryBytes) + (1u << 20);
    for (;;) {
      const char* p = w.in.data() + w.inOffset;
      std::size_t avail = w.in.size() - w.inOffset;
      if (avail < 12) break;
      std::uint32_t index = getU32(p), status = getU32(p + 4), count = getU32(p + 8);
      if (!w.busy() || index != w.request[w.answered] || status > kAnswerMemory || count > 2 ||
          (status != kAnswerTexts && count != 1))
        return false;
      std::size_t pos = 12;
      std::vector<std::string> texts;
      bool complete = true;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (avail - pos < 4) {
          complete = false;
          break;
        }
        std::uint32_t len = getU32(p + pos);
        if (len > maxText) return false;
        pos += 4;
        if (avail - pos < len) {
          complete = false;
          break;
        }
        texts.emplace_back(p + pos, len);
        pos += len;
      }
      if (!complete) break;
      w.inOffset += pos;
      ++w.answered;
      JsOutcome& out = results[index];
      if (status == kAnswerTexts) {
        out.strings = std::move(texts);
      } else if (status == kAnswerMemory) {
        out.error = memoryLimitError(limits.memoryBytes);
      } else {
        out.error = std::move(texts[0]);
      }
      if (!done[index]) {
        done[index] = 1;
        --remaining;
      }
    }
    if (w.inOffset > 0 && w.inOffset * 2 >= w.in.size()) {
      w.in.erase(0, w.inOffset);
      w.inOffset = 0;
    }
    return true;
  }

  // Ends a worker whose request is unfinished: the item it was evaluating (if
  // any) fails with `failure`, the other unanswered items go back to the queue.
  void abandon(Worker& w, const std::string& failure, std::vector<JsOutcome>& results,
               std::vector<char>& done, std::size_t& remaining, std::deque<std::uint32_t>& queue,
               bool* failedAnItem) {
    std::uint64_t current = w.status ? w.status->current.load(std::memory_order_acquire) : 0;
    for (std::size_t i = w.request.size(); i-- > w.answered;) {
      std::uint32_t index = w.request[i];
      if (done[index]) continue;
      if (current != 0 && index == current - 1) {
        results[index].strings.clear();
        results[index].error = failure;
        done[index] = 1;
        --remaining;
        if (failedAnItem) *failedAnItem = true;
      } else {
        queue.push_front(index);
      }
    }
    end(w);
  }

  std::vector<JsOutcome> run(std::span<const std::string> scripts, std::string_view name,
                             const JsLimits& limits, JsSource source) {
    const std::size_t n = scripts.size();
    std::vector<JsOutcome> results(n);
    if (n == 0) return results;
    std::vector<char> done(n, 0);
    std::size_t remaining = n;
    std::deque<std::uint32_t> queue;
    for (std::size_t i = 0; i < n; ++i) queue.push_back(static_cast<std::uint32_t>(i));

    const long long memory = std::max(limits.memoryBytes, 1LL << 20);
    const std::int64_t limitNs = std::max(limits.timeMilliseconds, 1LL) * 1000000;
    for (auto& w : workers)
      if (w.pid > 0 && (w.memoryBytes != memory || w.owner != getpid())) end(w);
    // As many workers as there are items, up to the cores (maxWorkers): a
    // small batch of slow scripts runs all at once instead of one by one.
    const std::size_t wanted = std::clamp<std::size_t>(n, 1, static_cast<std::size_t>(maxWorkers));
    int overruns = 0;  // items that ran past the time limit
    if (workers.size() < wanted) workers.resize(wanted);
    int startFailures = 0;
    std::string startError;

    auto failAll = [&](const std::string& why) {
      for (std::size_t i = 0; i < n; ++i)
        if (!done[i]) {
          results[i].strings.clear();
          results[i].error = why;
          done[i] = 1;
        }
      remaining = 0;
      for (auto& w : workers)
        if (w.busy()) end(w);
    };

    while (remaining > 0) {
      // Hand out work to idle workers.
      for (std::size_t k = 0; k < wanted && !queue.empty(); ++k) {
        Worker& w = workers[k];
        if (w.busy()) continue;
        if (w.pid <= 0 && !start(w, memory)) {
          startError = std::string("cannot start a JavaScript worker: ") + std::strerror(errno);
          // With other workers running the batch goes on without this one.
          bool othersRunning = false;
          for (std::size_t j = 0; j < wanted; ++j)
            othersRunning = othersRunning || workers[j].pid > 0;
          if (!othersRunning) {
            ++startFailures;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          continue;
        }
        std::size_t take =
            std::clamp<std::size_t>(queue.size() / (wanted * 4), 1, kMaxItemsPerRequest);
        std::string request;
        putU32(request, kRequestMagic);
        putU32(request, static_cast<std::uint32_t>(source));
        putU32(request, 0);
        putU32(request, static_cast<std::uint32_t>(name.size()));
        request.append(name);
        w.request.clear();
        w.answered = 0;
        while (!queue.empty() && w.request.size() < take &&
               (w.request.empty() ||
                request.size() + scripts[queue.front()].size() + 8 <= kMaxRequestBytes)) {
          std::uint32_t index = queue.front();
          queue.pop_front();
          const std::string& s = scripts[index];
          putU32(request, index);
          putU32(request,
                 static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), kMaxScriptLength)));
          request.append(s, 0, kMaxScriptLength);
          w.request.push_back(index);
        }
        std::uint32_t count = static_cast<std::uint32_t>(w.request.size());
        for (int b = 0; b < 4; ++b) request[8 + b] = static_cast<char>(count >> (8 * b));
        w.lastActivityNs = nowNs();
        if (!sendAll(w, request, nowNs() + limitNs + kStallGraceMs * 1000000)) {
          // A worker that served before and died since is simply replaced.
          if (w.untried) ++startFailures;
          abandon(w, "", results, done, remaining, queue, nullptr);
        }
      }
      if (startFailures >= kMaxStartFailures) {
        failAll(startError.empty() ? "the JavaScript engine could not be started" : startError);
        break;
      }
      bool anyBusy = false;
      for (std::size_t k = 0; k < wanted; ++k) anyBusy = anyBusy || workers[k].busy();
      if (!anyBusy) {
        if (queue.empty()) break;  // cannot happen while remaining > 0; stay safe
        continue;
      }

      // Wait for answers, at most until the nearest deadline.
      std::int64_t now = nowNs();
      std::int64_t wait = 50 * 1000000LL;
      std::vector<pollfd> fds;
      std::vector<std::size_t> owners;
      for (std::size_t k = 0; k < wanted; ++k) {
        Worker& w = workers[k];
        if (!w.busy()) continue;
        fds.push_back({w.fd, POLLIN, 0});
        owners.push_back(k);
        if (w.status->current.load(std::memory_order_acquire) != 0)
          wait = std::min(wait, w.status->startNs.load(std::memory_order_relaxed) + limitNs - now);
      }
      int timeout = static_cast<int>(std::clamp<std::int64_t>(wait / 1000000 + 1, 1, 50));
      int ready = poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) {
        failAll(std::string("the JavaScript engine failed: ") + std::strerror(errno));
        break;
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        Worker& w = workers[owners[i]];
        if (!fds[i].revents) continue;
        bool alive = receive(w);
        std::size_t before = w.answered;
        bool sound = parse(w, results, done, remaining, limits);
        if (w.answered > before) {
          startFailures = 0;
          w.untried = false;
        }
        if (!sound || (!alive && w.busy())) {
          int st = 0;
          std::string why = "the JavaScript engine failed";
          if (w.pid > 0 && waitpid(w.pid, &st, WNOHANG) == w.pid) {
            w.pid = -1;
            if (WIFSIGNALED(st)) why += " (signal " + std::to_string(WTERMSIG(st)) + ")";
          }
          bool failedItem = false;
          bool untried = w.untried;
          abandon(w, why, results, done, remaining, queue, &failedItem);
          if (!failedItem && untried) ++startFailures;
        } else if (!alive) {
          end(w);
        }
      }

      // Time limits, and workers that stopped moving.
      now = nowNs();
      for (std::size_t k = 0; k < wanted; ++k) {
        Worker& w = workers[k];
        if (!w.busy()) continue;
        std::uint64_t current = w.status->current.load(std::memory_order_acquire);
        if (current != 0 && now - w.status->startNs.load(std::memory_order_relaxed) > limitNs) {
          // Answers may have arrived meanwhile; take them before ending it.
          receive(w);
          parse(w, results, done, remaining, limits);
          if (w.status->current.load(std::memory_order_acquire) != current || !w.busy()) continue;
          bool overran = false;
          abandon(w, timeLimitError(limits.timeMilliseconds), results, done, remaining, queue,
                  &overran);
          if (!overran) continue;
          results[current - 1].overran = true;
          if (limits.maxOverruns > 0 && ++overruns >= limits.maxOverruns) {
            // The batch stops: what is not done now is not evaluated.
            for (std::size_t i = 0; i < n; ++i)
              if (!done[i]) {
                results[i].strings.clear();
                results[i].error = notEvaluatedError(overruns);
                results[i].notEvaluated = true;
                done[i] = 1;
              }
            remaining = 0;
            queue.clear();
            for (auto& other : workers)
              if (other.busy()) end(other);
            break;
          }
        } else if (current == 0 && now - w.lastActivityNs > limitNs + kStallGraceMs * 1000000) {
          if (w.untried) ++startFailures;
          abandon(w, "", results, done, remaining, queue, nullptr);
        }
      }
    }
    return results;
  }
};

JsEngine::JsEngine(JsEngineOptions options) {
  int max = options.maxWorkers;
  if (max <= 0) max = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  pool_ = std::make_unique<Pool>(max);
}

JsEngine::~JsEngine() = default;

std::vector<JsOutcome> JsEngine::evaluateBatch(std::span<const std::string> texts,
                                               std::string_view functionName,
                                               const JsLimits& limits, JsSource source) {
  std::lock_guard lock(mutex_);
  return pool_->run(texts, functionName, limits, source);
}

JsOutcome JsEngine::evaluate(std::string_view text, std::string_view functionName,
                             const JsLimits& limits, JsSource source) {
  std::string one(text);
  return std::move(
      evaluateBatch(std::span<const std::string>(&one, 1), functionName, limits, source)[0]);
}

int JsEngine::workerCount() const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& w : pool_->workers) count += w.pid > 0;
  return count;
}

std::vector<int> JsEngine::workerProcessIds() const {
  std::lock_guard lock(mutex_);
  std::vector<int> ids;
  for (const auto& w : pool_->workers)
    if (w.pid > 0) ids.push_back(w.pid);
  return ids;
}

JsEngine& JsEngine::shared() {
  static JsEngine engine;
  return engine;
}

}  // namespace js
