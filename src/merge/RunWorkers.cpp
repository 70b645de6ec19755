// The run over worker processes. Progress comes from the workers' standard
// output: each prints the copies it has done, one number a line. Their
// error output is collected: a worker that fails has said why there, and
// the run reports that once, as its own failure; the messages of the
// workers stopped after it are dropped.

#include "merge/RunWorkers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/AtomicFile.h"
#include "base/StopSignals.h"
#include "host/Adapter.h"
#include "merge/PageOutput.h"
#include "merge/RunShard.h"
#include "support/Desktop.h"
#include "support/Files.h"
#include "support/Format.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "support/Strings.h"
#include "ui/BVProgressController.h"

namespace {

constexpr std::size_t kPathMax = 4096;
// A worker's error output kept for its report, at most.
constexpr std::size_t kMaxErrorText = 16384;

// ---------------------------------------------------------------------------
// What the signal handler needs, kept in fixed storage: it may only use
// async-signal-safe calls.

struct WorkerSlots {
  pid_t pids[kMaxWorkers] = {};
  int count = 0;
  char folder[kPathMax] = {};
  char files[kMaxWorkers * 3 + 1][kPathMax] =
      {};  // each part, its export and static files; the join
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
  // The handler that was there (the program's: the run's unfinished files,
  // then the atomic writer's) gets the signal next, when this one returns.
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
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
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
  int errFd = -1;         // read end of its error output
  std::string pending;    // a line not yet complete
  std::string errors;     // what it wrote on its error output
  std::int32_t done = 0;  // copies it has reported
  int status = -2;        // exit status once it ended; -2 while it runs
};

// What a failed worker said, without the program's prefix on each line
// ("brevora run: "), or empty.
std::string workerMessage(const std::string& errors) {
  std::string out;
  std::size_t start = 0;
  while (start < errors.size()) {
    std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    std::string line = errors.substr(start, end - start);
    start = end + 1;
    // Progress lines of a terminal never reach a pipe; what is left are
    // the worker's messages.
    for (const char* prefix : {"brevora run: ", "brevora: "})
      if (line.rfind(prefix, 0) == 0) line.erase(0, std::strlen(prefix));
    if (line.empty()) continue;
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

std::string checkbox(const char* name, bool on) { return std::string(on ? "--" : "--no-") + name; }

}  // namespace

int workerCountForRun(const ActionData& ad, const RunRequest& request) {
  if (request.jobs == 1) return 1;
  // Asked for N workers, the run gets them (one copy each at least); by
  // default a small run gets only as many as can pay off.
  const int jobs = request.jobs > 1 ? request.jobs : coreCount();
  const int perWorker = request.jobs > 1 ? 1 : kMinCopiesPerWorker;
  return std::max(1, std::min({jobs, kMaxWorkers, ad.copies / perWorker}));
}

std::vector<std::string> workerArguments(const RunRequest& r, int index, int count,
                                         const std::string& partPath) {
  std::vector<std::string> a{"run", r.projectPath};
  if (!r.dataPath.empty()) a.insert(a.end(), {"--data", r.dataPath});
  if (!r.sheet.empty()) a.insert(a.end(), {"--sheet", r.sheet});
  if (!r.copiesColumn.empty()) a.insert(a.end(), {"--copies-column", r.copiesColumn});
  // The dialog's answers, in the order the dialog takes them: cut and stack
  // before the step it rewrites, the style and the variable-data flag
  // before the static merge they enable.
  a.push_back(checkbox("cut-and-stack", r.cutAndStack));
  a.insert(a.end(), {"--range", std::to_string(r.first) + "-" + std::to_string(r.last)});
  a.insert(a.end(), {"--step", std::to_string(r.step)});
  a.insert(a.end(), {"--overset", r.overset > 0 ? "report" : "ignore"});
  a.insert(a.end(), {"--missing-images", r.missingImages > 0 ? "report" : "ignore"});
  a.insert(a.end(), {"--pdf-style", r.pdfStyle});
  a.push_back(checkbox("var-data-only", r.varDataOnly));
  // The static merge is a choice only with the variable data alone; else
  // the worker's dialog reads it as the parent's did.
  if (r.varDataOnly) a.push_back(checkbox("merge-static", r.mergeStatic));
  if (!r.background.empty()) a.insert(a.end(), {"--background", r.background});
  a.push_back(checkbox("remove-empty-lines", r.removeEmptyLines));
  a.push_back("--no-open");
  if (r.yes) a.push_back("--yes");
  if (!r.outputFolder.empty()) a.insert(a.end(), {"--output-folder", r.outputFolder});
  a.insert(a.end(), {"--shard", std::to_string(index) + "/" + std::to_string(count), "-o", partPath,
                     "--progress-lines", "--"});
  return a;
}

void runInWorkers(ActionData& ad, const RunRequest& request, int workers,
                  const std::string& finalPath, RunOutcome& outcome) {
  const std::string folder = stringByAppendingPathComponents(
      ad.tmpPath, "." + lastPathComponent(finalPath, false) + ".parts-" + std::to_string(getpid()));
  const std::string joinedPath = stringByAppendingPathComponents(folder, "joined", "pdf");
  removeFolder(folder);
  // The progress's pages a second count the layout's pages of every copy.
  if (ad.pageCntDoc <= 0) ad.pageCntDoc = pageCntForDoc(ad.docRef);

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
  copyPath(slots.files[slots.fileCount++], joinedPath);
  sSlots = &slots;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &sPrevious[0]);
  sigaction(SIGTERM, &sa, &sPrevious[1]);
  slots.live = 1;
  // Every worker has ended (or was stopped and waited for) when this runs.
  // The handler stays until the parts are gone: a signal during the join
  // removes them.
  auto endWorkers = [&] {
    slots.live = 0;
    sigaction(SIGINT, &sPrevious[0], nullptr);
    sigaction(SIGTERM, &sPrevious[1], nullptr);
    sSlots = nullptr;
    removeFolder(folder);
  };
  // The handler knows the folder before it exists.
  if (!createDir(folder)) {
    const int error = errno;
    endWorkers();
    throw RunError(runFailure("outputFolderErr", folder, error));
  }

  std::vector<Worker> pool(static_cast<std::size_t>(workers));
  // A part loads for the join as soon as its worker has made it.
  RunPartJoiner joiner(parts.size());
  RunFailure failure;
  for (int i = 0; i < workers && failure.empty(); ++i) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      failure = runFailureText("cannot start the workers", {}, reasonForError(errno));
      break;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
      failure = runFailureText("cannot start the workers", {}, reasonForError(errno));
      ::close(out[0]);
      ::close(out[1]);
      break;
    }
    const std::vector<std::string> args =
        workerArguments(request, i, workers, parts[std::size_t(i)]);
    // Ctrl-C and SIGTERM wait until the worker is in the slots, so the
    // handler stops it too (it would otherwise go on writing its part).
    pid_t pid;
    {
      base::StopSignalsBlocked blocked;
      pid = startProgram(request.workerProgram, args, out[1], err[1]);
      if (pid > 0) {
        slots.pids[i] = pid;
        slots.count = i + 1;
      }
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid <= 0) {
      ::close(out[0]);
      ::close(err[0]);
      failure = runFailureText(stringWithFormat("cannot start worker %d/%d", i, workers),
                               request.workerProgram);
      break;
    }
    pool[std::size_t(i)].pid = pid;
    pool[std::size_t(i)].fd = out[0];
    pool[std::size_t(i)].errFd = err[0];
  }

  // Progress and ends: read every worker's lines until its output closes,
  // then wait for it. The first worker that fails stops the others.
  double lastStep = 0;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, bool>> which;  // worker, error output
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (pool[i].fd >= 0) {
        fds.push_back({pool[i].fd, POLLIN, 0});
        which.push_back({i, false});
      }
      if (pool[i].errFd >= 0) {
        fds.push_back({pool[i].errFd, POLLIN, 0});
        which.push_back({i, true});
      }
    }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const std::size_t index = which[k].first;
      Worker& w = pool[index];
      int& fd = which[k].second ? w.errFd : w.fd;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        if (which[k].second) {
          if (w.errors.size() < kMaxErrorText) w.errors.append(buffer, std::size_t(n));
          continue;
        }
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
      ::close(fd);
      fd = -1;
      if (w.fd >= 0 || w.errFd >= 0) continue;  // the other output is still open
      w.status = waitProgram(w.pid);
      for (int i = 0; i < slots.count; ++i)
        if (slots.pids[i] == w.pid) slots.pids[i] = 0;
      if (w.status == 0) joiner.load(index, parts[index]);
      if (w.status != 0 && failure.empty()) {
        // The worker's own message is the run's: it names what failed.
        const std::string said = workerMessage(w.errors);
        failure = said.empty()
                      ? runFailureText(stringWithFormat(
                            "worker %zd/%d (copies of block %zd) failed%@; nothing written", index,
                            workers, index,
                            w.status > 0 ? stringWithFormat(" with exit status %d", w.status)
                                         : std::string(" (killed by a signal)")))
                      : runFailureText(said);
      }
    }
    if (!failure.empty()) break;
    const double t = now();
    if (t - lastStep > 0.1) {
      lastStep = t;
      std::int64_t total = 0;
      for (const Worker& w : pool) total += w.done;
      runProgressStep(ad, total);
    }
  }
  if (!failure.empty()) {
    for (Worker& w : pool) {
      if (w.fd >= 0) ::close(w.fd);
      if (w.errFd >= 0) ::close(w.errFd);
    }
    stopWorkersAndClean();
    endWorkers();
    throw RunError(failure);
  }

  runProgressStep(ad, ad.copies);
  if (ad.progressController)
    ad.progressController->runSession(ad.varDataOnly ? "varPDF" : "makePDF");
  // The run ends the command: the parts' graphs go with the process.
  // The parts are joined into the hidden folder and the result renamed
  // into place: an earlier result stays until the new one is complete.
  const JoinResult joined = joiner.join(
      joinedPath, request.keepDocumentsToExit ? PartsAfterJoin::kKeepToExit : PartsAfterJoin::kFree,
      lastPathComponent(finalPath, false));
  if (!joined.error.empty()) {
    endWorkers();
    throw RunError(joined.reason.empty() ? runFailureText(joined.error, finalPath)
                                         : runFailureText(localizedFormat("pdfWriteErr", finalPath),
                                                          finalPath, joined.reason));
  }
  outcome.oversetPage = joined.oversetPage;
  outcome.missingPage = joined.missingPage;
  outcome.missingRecord = joined.missingRecord;
  outcome.missingPath = joined.missingPath;
  if (joined.oversetPage > 0 || joined.missingPage > 0) {
    // Stopped by the first report: no result, an earlier one stays.
    endWorkers();
    outcome.stopped = showStoppingReport(joined.oversetPage, joined.missingPage,
                                         joined.missingRecord, joined.missingPath);
    return;
  }
  if (std::string why;
      !finishPrintFileForStyle(getOutputStyleRef(ad.pdfStyleName), joinedPath,
                               stringByDeletingLastPathComponent(ad.docPath), &why)) {
    endWorkers();
    throw RunError(runFailureText(localizedFormat("pdfWriteErr", finalPath), finalPath, why));
  }
  if (base::renameInFolder(joinedPath, finalPath) != 0) {
    const int error = errno;
    endWorkers();
    throw RunError(runFailure("pdfWriteErr", finalPath, error));
  }
  endWorkers();
  outcome.outputPath = finalPath;
  outcome.pages = std::int32_t(joined.pages);
  if (ad.openPDF) openDocWithPath(finalPath);
}
