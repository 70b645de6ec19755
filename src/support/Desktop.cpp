// Programs are started with fork/exec and an argument vector, never
// through a shell, by one starter (startChild); a close-on-exec pipe tells
// whether the exec itself worked. The opener runs detached (a grandchild),
// so no zombie is left and the caller does not wait for the application;
// runProgram waits for its child.

#include "support/Desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/Log.h"
#include "support/Paths.h"

extern char** environ;

namespace {

bool isExecutableFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Starts the program in a child process with the argument vector; /dev/null
// replaces standard input and output (and error output when quiet), or
// outputFd (when 0 or more) standard output. The child's pid, or -1 when
// fork or exec failed (logged).
pid_t startChild(const std::string& program, const std::vector<std::string>& args, bool quiet,
                 int outputFd = -1, int errorFd = -1) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (child == 0) {
    ::close(fds[0]);
    // The program starts with no signal blocked, also when the caller
    // blocks some around the start (to record the child before a handler
    // can look for it).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(outputFd >= 0 ? outputFd : devnull, 1);
      if (quiet) ::dup2(devnull, 2);
      if (!quiet && errorFd >= 0) ::dup2(errorFd, 2);
      if (devnull > 2) ::close(devnull);
    }
    ::execve(program.c_str(), argv.data(), environ);
    int err = errno;
    (void)!::write(fds[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(fds[1]);
  int err = 0;
  ssize_t n;
  while ((n = ::read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  if (n > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    MyLog("cannot start %@: %s", program, std::strerror(err));
    return -1;
  }
  return child;
}

// Starts the program detached (a grandchild in its own session, so no
// zombie is left and the caller does not wait for it); true when it was
// executed.
bool spawnDetached(const std::string& program, const std::vector<std::string>& args) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    ::_exit(startChild(program, args, true) < 0 ? 127 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An absolute form of the path, so a name beginning with "-" can never be
// read as an option by the program it is handed to.
std::string safeArgument(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (!ec) return abs.string();
  return "./" + path;
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (isExecutableFile(n)) return n;
    return std::nullopt;
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + n;
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool hasDesktop() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool screen = (display && *display) || (wayland && *wayland);
  return screen && findProgram("xdg-open").has_value();
}

namespace {

bool openOnDesktop(const std::string& path) {
  if (!hasDesktop()) {
    MyLog("openDocWithPath: no desktop to open %@ on", path);
    return false;
  }
  return spawnDetached(*findProgram("xdg-open"), {safeArgument(path)});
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
  return spawnDetached(*program, {safeArgument(path)});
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
  pid_t child = startChild(program, args, false);
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   int outputFd, int errorFd) {
  return startChild(program, args, false, outputFd, errorFd);
}

int waitProgram(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
