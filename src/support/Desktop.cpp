// Programs are started by the one starter of base/Launcher.h (fork/exec
// with an argument vector, never a shell), and files are opened on the
// desktop by its one launcher, which the application framework's workspace
// uses as well. The opener runs detached, so no zombie is left and the
// caller does not wait for the application; runProgram waits for its child.

#include "support/Desktop.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Launcher.h"
#include "support/Log.h"
#include "support/Paths.h"

std::optional<std::string> findProgram(std::string_view name) { return base::findProgram(name); }

bool hasDesktop() { return base::hasDesktop(); }

namespace {

bool openOnDesktop(const std::string& path) {
  if (!hasDesktop()) {
    MyLog("openDocWithPath: no desktop to open %@ on", path);
    return false;
  }
  if (base::openOnDesktop(path)) return true;
  MyLog("openDocWithPath: xdg-open could not be started for %@", path);
  return false;
}

// Starts a program as base::startChild does, logging a failure.
pid_t startLogged(const std::string& program, const std::vector<std::string>& args, bool quiet,
                  int outputFd = -1, int errorFd = -1) {
  int err = 0;
  const pid_t child = base::startChild(program, args, quiet, outputFd, errorFd, &err);
  if (child < 0) MyLog("cannot start %@: %s", program, std::strerror(err));
  return child;
}

DocumentOpener& opener() {
  static DocumentOpener o = openOnDesktop;
  return o;
}

}  // namespace

DocumentOpener setDocumentOpener(DocumentOpener o) {
  DocumentOpener old = std::move(opener());
  opener() = o ? std::move(o) : DocumentOpener(openOnDesktop);
  return old;
}

bool openDocWithPath(const std::string& path) {
  if (!pathExists(path)) {
    MyLog("openDocWithPath: %@ does not exist", path);
    return false;
  }
  return opener()(path);
}

bool openDocWithApp(const std::string& path, std::optional<std::string> application,
                    bool activate) {
  (void)activate;  // the desktop decides which window comes to the front
  if (!pathExists(path)) {
    MyLog("openDocWithApp: %@ does not exist", path);
    return false;
  }
  if (!application || application->empty()) return openDocWithPath(path);
  auto program = findProgram(*application);
  if (!program) {
    MyLog("openDocWithApp: no application %@", *application);
    return false;
  }
  return base::startDetached(*program, {base::absoluteArgument(path)});
}

std::optional<std::string> appPathForBundleID(std::string_view identifier) {
  if (identifier.empty() || identifier.find('/') != std::string_view::npos) return std::nullopt;
  if (auto program = findProgram(identifier)) return program;
  std::vector<std::string> dirs;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
    dirs.emplace_back(home);
  else
    dirs.push_back(homeFolder() + "/.local/share");
  const char* sys = std::getenv("XDG_DATA_DIRS");
  std::string_view list = sys && *sys ? sys : "/usr/local/share:/usr/share";
  while (true) {
    size_t colon = list.find(':');
    if (!list.substr(0, colon).empty()) dirs.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  for (const auto& d : dirs) {
    std::string entry = d + "/applications/" + std::string(identifier) + ".desktop";
    if (pathIsFile(entry)) return entry;
  }
  return std::nullopt;
}

int runProgram(const std::string& program, const std::vector<std::string>& args) {
  pid_t child = startLogged(program, args, false);
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   int outputFd, int errorFd) {
  return startLogged(program, args, false, outputFd, errorFd);
}

int waitProgram(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
