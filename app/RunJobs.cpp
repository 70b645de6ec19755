// The run over many processes. A run is one host process on its main
// thread; copies are independent, so a PDF run of C copies is split into
// blocks of copies, each made by a worker process (this program with
// --shard I/N -o PART), and the parts are joined by the PDF engine without
// rendering a page again.
//
// The workers run with the parent's arguments, so they read the same
// project, data and settings; their parts go into a hidden folder beside
// the result, which goes on success, failure and on SIGINT/SIGTERM (the
// signal is passed to the workers, who remove their own unfinished files,
// and waited for). Progress comes from the workers' standard output: each
// prints the copies it has done, one number a line.

#include "RunJobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LayoutData.h"
#include "merge/Run.h"
#include "merge/RunShard.h"
#include "support/Desktop.h"
#include "support/Files.h"
#include "support/Format.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "support/Strings.h"
#include "ui/BVProgressController.h"

namespace app {

const char* const kRunJobsHelp =
    "  --jobs N                make a PDF run in N worker processes, each a block of\n"
    "                          copies, joined into the one result (default: the\n"
    "                          number of cores, but one worker per 200 copies at\n"
    "                          most; 1 = one process; never more workers than\n"
    "                          copies). A merged document (--document) and a split\n"
    "                          output (--split) are made by one process\n"
    "  --shard I/N             make only block I (from 0) of N blocks of copies, as\n"
    "                          a part for 'brevora pdf join'; the project is not\n"
    "                          saved. The part is -o PART, else\n"
    "                          NAME_FIRST-LAST.partI-of-N.pdf in the output folder\n"
    "  -o, --output PART       (with --shard) the part to write\n"
    "  --progress-lines        (with --shard) print the copies done on standard\n"
    "                          output, one number a line; overset and missing-\n"
    "                          picture reports stay in the part and do not fail\n";

namespace {

// Below this many copies per worker, starting one more process (opening the
// project, reading the data, computing the rules, joining its part) costs
// about as much as it saves.
constexpr std::int32_t kMinCopiesPerWorker = 200;
constexpr int kMaxWorkers = 256;
constexpr std::size_t kPathMax = 4096;

bool sShardRun = false;
bool sProblemsFail = true;

// ---------------------------------------------------------------------------
// What the signal handler needs, kept in fixed storage: it may only use
// async-signal-safe calls.

struct WorkerSlots {
  pid_t pids[kMaxWorkers] = {};
  int count = 0;
  char folder[kPathMax] = {};
  char files[kMaxWorkers * 3][kPathMax] = {};  // each part, its export and static files
  int fileCount = 0;
  volatile sig_atomic_t live = 0;
};
WorkerSlots* sSlots = nullptr;
struct sigaction sPrevious[2];

void stopWorkersAndClean() {
  WorkerSlots* s = sSlots;
  if (!s || !s->live) return;
  s->live = 0;
  for (int i = 0; i < s->count; ++i)
    if (s->pids[i] > 0) ::kill(s->pids[i], SIGTERM);
  for (int i = 0; i < s->count; ++i)
    if (s->pids[i] > 0) {
      int status;
      while (::waitpid(s->pids[i], &status, 0) < 0 && errno == EINTR) {
      }
      s->pids[i] = 0;
    }
  for (int i = 0; i < s->fileCount; ++i) ::unlink(s->files[i]);
  ::rmdir(s->folder);
}

void onSignal(int sig) {
  stopWorkersAndClean();
  // The handler that was there (the run's: its unfinished files, then the
  // atomic writer's) gets the signal next, when this one returns.
  ::sigaction(sig, &sPrevious[sig == SIGINT ? 0 : 1], nullptr);
  ::raise(sig);
}

void copyPath(char* to, const std::string& from) {
  const std::size_t n = std::min(from.size(), kPathMax - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The cores this process may run on.
int coreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)) > 0 ? int(::sysconf(_SC_NPROCESSORS_ONLN))
                                                           : 1;
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Removes the parts folder with whatever is left in it.
void removeFolder(const std::string& folder) {
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      ::unlink((folder + "/" + e->d_name).c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(folder.c_str());
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;            // read end of its standard output
  std::string pending;    // a line not yet complete
  std::int32_t done = 0;  // copies it has reported
  int status = -2;        // exit status once it ended; -2 while it runs
};

// The split run: true when the workers made it (the outcome filled, also
// on failure), false when the run is better made by this process alone.
bool runInWorkers(ActionData& ad, RunOutcome& outcome, int jobs, bool asked,
                  const std::vector<std::string>& baseArgs) {
  // Asked for N workers, the run gets them (one copy each at least); by
  // default a small run gets only as many as can pay off.
  const int perWorker = asked ? 1 : kMinCopiesPerWorker;
  const int workers = std::min({jobs, kMaxWorkers, std::max(1, ad.copies / perWorker)});
  if (workers <= 1) return false;

  const std::string finalPath = outputPathForRun(ad, "pdf");
  removeFile(finalPath);
  const std::string folder = stringByAppendingPathComponents(
      ad.tmpPath, "." + lastPathComponent(finalPath, false) + ".parts-" + std::to_string(getpid()));
  removeFolder(folder);

  static WorkerSlots slots;
  slots = WorkerSlots();
  copyPath(slots.folder, folder);
  std::vector<std::string> parts;
  for (int i = 0; i < workers; ++i) {
    const std::string name = "part-" + std::to_string(i);
    parts.push_back(folder + "/" + name + ".pdf");
    for (const std::string& f :
         {parts.back(), folder + "/." + name + ".export.pdf", folder + "/." + name + ".static.pdf"})
      copyPath(slots.files[slots.fileCount++], f);
  }
  sSlots = &slots;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &sPrevious[0]);
  sigaction(SIGTERM, &sa, &sPrevious[1]);
  slots.live = 1;
  // The handler knows the folder before it exists.
  if (!createDir(folder)) {
    slots.live = 0;
    sigaction(SIGINT, &sPrevious[0], nullptr);
    sigaction(SIGTERM, &sPrevious[1], nullptr);
    sSlots = nullptr;
    outcome.failure = folder + ": the folder for the parts cannot be made";
    return true;
  }

  std::vector<Worker> pool(static_cast<std::size_t>(workers));
  // A part loads for the join as soon as its worker has made it.
  RunPartJoiner joiner(parts.size());
  std::string failure;
  const std::string self = "/proc/self/exe";
  for (int i = 0; i < workers && failure.empty(); ++i) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      failure = "cannot start the workers (no pipe)";
      break;
    }
    std::vector<std::string> args = baseArgs;
    // Before a "--", which ends the options.
    const auto at = std::find(args.begin(), args.end(), std::string("--"));
    args.insert(at, {"--shard", std::to_string(i) + "/" + std::to_string(workers), "-o",
                     parts[std::size_t(i)], "--progress-lines"});
    // Ctrl-C and SIGTERM wait until the worker is in the slots, so the
    // handler stops it too (it would otherwise go on writing its part).
    sigset_t stopSignals, previousMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
    const pid_t pid = startProgram(self, args, fds[1]);
    if (pid > 0) {
      slots.pids[i] = pid;
      slots.count = i + 1;
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(fds[1]);
    if (pid <= 0) {
      ::close(fds[0]);
      failure = "cannot start worker " + std::to_string(i) + "/" + std::to_string(workers);
      break;
    }
    pool[std::size_t(i)].pid = pid;
    pool[std::size_t(i)].fd = fds[0];
  }

  // Progress and ends: read every worker's lines until its output closes,
  // then wait for it. The first worker that fails stops the others.
  double lastStep = 0;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < pool.size(); ++i)
      if (pool[i].fd >= 0) {
        fds.push_back({pool[i].fd, POLLIN, 0});
        which.push_back(i);
      }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Worker& w = pool[which[k]];
      char buffer[4096];
      const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
      if (n > 0) {
        w.pending.append(buffer, std::size_t(n));
        std::size_t end;
        while ((end = w.pending.find('\n')) != std::string::npos) {
          char* stop = nullptr;
          const long v = std::strtol(w.pending.c_str(), &stop, 10);
          if (stop && *stop == '\n' && stop != w.pending.c_str()) w.done = std::int32_t(v);
          w.pending.erase(0, end + 1);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ::close(w.fd);
      w.fd = -1;
      w.status = waitProgram(w.pid);
      for (int i = 0; i < slots.count; ++i)
        if (slots.pids[i] == w.pid) slots.pids[i] = 0;
      if (w.status == 0) joiner.load(which[k], parts[which[k]]);
      if (w.status != 0 && failure.empty())
        failure = stringWithFormat("worker %zd/%d (copies of block %zd) failed%@; nothing written",
                                   which[k], workers, which[k],
                                   w.status > 0 ? stringWithFormat(" with exit status %d", w.status)
                                                : std::string(" (killed by a signal)"));
    }
    if (!failure.empty()) break;
    const double t = now();
    if (ad.progressController && t - lastStep > 0.1) {
      lastStep = t;
      std::int64_t total = 0;
      for (const Worker& w : pool) total += w.done;
      runProgressStep(ad, total);
    }
  }
  if (!failure.empty()) {
    for (Worker& w : pool)
      if (w.fd >= 0) ::close(w.fd);
    stopWorkersAndClean();
  }
  // Every worker has ended (or was stopped and waited for). The handler
  // stays until the parts are gone: a signal during the join removes them.
  auto endWorkers = [&] {
    slots.live = 0;
    sigaction(SIGINT, &sPrevious[0], nullptr);
    sigaction(SIGTERM, &sPrevious[1], nullptr);
    sSlots = nullptr;
    removeFolder(folder);
  };
  if (!failure.empty()) {
    endWorkers();
    outcome.failure = failure;
    return true;
  }

  if (ad.progressController) {
    runProgressStep(ad, ad.copies);
    ad.progressController->runSession(ad.varDataOnly ? "varPDF" : "makePDF");
  }
  // The run ends the command: the parts' graphs go with the process.
  const JoinResult joined = joiner.join(finalPath, PartsAfterJoin::kKeepToExit);
  endWorkers();
  if (!joined.error.empty()) {
    outcome.failure = joined.error;
    return true;
  }
  outcome.outputPath = finalPath;
  outcome.pages = std::int32_t(joined.pages);
  outcome.oversetPage = joined.oversetPage;
  outcome.missingPage = joined.missingPage;
  outcome.missingPath = joined.missingPath;
  if (joined.oversetPage > 0) {
    msgBox("oversetErr", joined.oversetPage);
  } else if (joined.missingPage > 0) {
    setMsg2Text(joined.missingPath);
    msgBox("missingPathErr", joined.missingPage);
    setMsg2Text(std::nullopt);
  } else if (ad.openPDF) {
    openDocWithPath(finalPath);
  }
  return true;
}

}  // namespace

std::set<std::string> runJobsValueOptions() { return {"jobs", "shard", "output"}; }
std::set<std::string> runJobsFlags() { return {"progress-lines"}; }

bool isShardRun() { return sShardRun; }
bool problemsFailRun() { return sProblemsFail; }

std::string setupRunJobs(const Args& args, int argc, char** argv) {
  const std::optional<long long> jobs = args.number("jobs", 1, kMaxWorkers);
  if (args.has("jobs") && !jobs) return "--jobs takes a number from 1 to 256";
  if (auto shard = args.value("shard")) {
    if (args.has("jobs")) return "--shard and --jobs do not go together";
    if (args.has("split")) return "--split writes files of its own; it does not go with --shard";
    int index = -1, count = 0, used = 0;
    if (std::sscanf(shard->c_str(), "%d/%d%n", &index, &count, &used) != 2 ||
        used != int(shard->size()) || count < 1 || index < 0 || index >= count)
      return "--shard takes I/N with 0 <= I < N (the block I, counted from 0, of N)";
    RunShard s;
    s.index = index;
    s.count = count;
    if (auto out = args.value("output")) {
      if (out->empty()) return "-o needs a path";
      s.partPath = absolutePath(*out);
    }
    s.showProblems = !args.has("progress-lines");
    if (args.has("progress-lines")) {
      // At most every 0.1 s, and the last copy always.
      s.copyDone = [last = 0.0](std::int32_t done, std::int32_t copies) mutable {
        const double t = now();
        if (t - last < 0.1 && done < copies) return;
        last = t;
        std::printf("%d\n", done);
        std::fflush(stdout);
      };
    }
    sShardRun = true;
    sProblemsFail = s.showProblems;
    setRunShard(std::move(s));
    return {};
  }
  if (args.has("output")) return "-o goes with --shard (a run writes into its output folder)";
  if (args.has("progress-lines")) return "--progress-lines goes with --shard";
  const int n = jobs ? int(*jobs) : coreCount();
  if (n <= 1) return {};
  // The workers' arguments: this command line without --jobs and --json
  // (a worker's report is its part), in the same working folder.
  std::vector<std::string> base{"run"};
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      base.insert(base.end(), argv + i, argv + argc);
      break;
    }
    if (a == "--jobs") {
      ++i;
      continue;
    }
    if (a.rfind("--jobs=", 0) == 0 || a == "--json" || a == "--open") continue;
    base.push_back(a);
  }
  setRunSplitter([n, asked = jobs.has_value(), base](ActionData& ad, RunOutcome& outcome) {
    return runInWorkers(ad, outcome, n, asked, base);
  });
  return {};
}

}  // namespace app
