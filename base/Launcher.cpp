/*
 * Finds programs along the search path and starts them with fork and execve, learning through a
 * pipe whether the exec worked. openOnDesktop checks for a desktop, looks up xdg-open and passes
 * it an absolute path through startDetached, which forks a middle process that calls startChild.
 * Whoever calls startChild gets a running child and has to reap it; startDetached reaps only its
 * middle process.
 */
#include "base/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace base {

namespace {

bool isExecutableFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A signal handler may interrupt the wait, so EINTR tries again; -1 means there is no status to
// take apart.
int waitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string n(name);
  if (n.find('/') != std::string::npos)
    return isExecutableFile(n) ? std::optional(n) : std::nullopt;
  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    // An empty entry is not the working folder here: a program is never
    // taken from wherever the user happens to be.
    if (const std::string_view dir = dirs.substr(0, colon); !dir.empty()) {
      std::string candidate = std::string(dir) + "/" + n;
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    // "/a::/b" is read as "/a", an empty entry that is skipped, and "/b".
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool hasDesktop() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool screen = (display && *display) || (wayland && *wayland);
  return screen && findProgram("xdg-open").has_value();
}

std::string absoluteArgument(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // Even without an absolute form, the "./" keeps a leading "-" from looking like an option.
  if (ec) return path[0] == '/' ? path : "./" + path;
  return abs.lexically_normal().string();
}

pid_t startChild(const std::string& program, const std::vector<std::string>& args, bool quietErrors,
                 int outputFd, int errorFd, int* error) {
  // Built before the fork, so the new child need not allocate before its exec. The pointers borrow
  // from program and args.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto failed = [&](int err) {
    if (error) *error = err;
    return pid_t(-1);
  };

  // A close-on-exec pipe tells whether the exec itself worked.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failed(errno);
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, as the close calls may change errno.
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return failed(err);
  }
  if (child == 0) {
    ::close(fds[0]);
    // The program starts with no signal blocked, also when the caller
    // blocks some around the start (to record the child before a handler
    // can look for it).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(outputFd >= 0 ? outputFd : devnull, 1);
      if (quietErrors) ::dup2(devnull, 2);
      if (!quietErrors && errorFd >= 0) ::dup2(errorFd, 2);
      // If the caller had closed one of 0 to 2, devnull may itself be a standard descriptor and
      // must stay open.
      if (devnull > 2) ::close(devnull);
    }
    ::execve(program.c_str(), argv.data(), environ);
    const int err = errno;
    (void)!::write(fds[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(fds[1]);
  // With the parent's write end closed, a successful exec closes the last one and read gives 0; a
  // failed exec sends its errno instead.
  int err = 0;
  ssize_t n;
  while ((n = ::read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  if (n > 0) {
    // The caller gets no pid for a failed start, so the child is reaped here.
    waitFor(child);
    return failed(err);
  }
  return child;
}

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  // The middle process exits as soon as the exec result is known, which orphans the program, so
  // the caller never has to reap it.
  if (child == 0) {
    ::setsid();
    ::_exit(startChild(program, args, true) < 0 ? 127 : 0);
  }
  const int status = waitFor(child);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool openOnDesktop(const std::string& path) {
  if (!hasDesktop()) return false;
  const std::optional<std::string> opener = findProgram("xdg-open");
  return opener && startDetached(*opener, {absoluteArgument(path)});
}

}  // namespace base
