#pragma once
// Starting programs, and the one "open on the desktop" launcher that both
// the system (support/Desktop.h) and the application framework's workspace
// use. Programs are started with fork and exec and an argument vector,
// never through a shell, so no path or argument can change what the command
// does. It uses nothing of the project.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The full path of a regular, executable file `name` in a folder of $PATH
// (in its order; /usr/local/bin:/usr/bin:/bin when $PATH is unset), or none.
// A name with "/" is checked as it is.
std::optional<std::string> findProgram(std::string_view name);

// True when a graphical desktop is there to open files on: $DISPLAY or
// $WAYLAND_DISPLAY is set and xdg-open is found as findProgram finds it.
bool hasDesktop();

// The absolute, normalised form of a path ("./-v.pdf" becomes
// "/home/ann/-v.pdf"), so that a name beginning with "-" is never read as an
// option by the program it is handed to.
std::string absoluteArgument(const std::string& path);

// Starts the program in a child with the arguments; /dev/null replaces
// standard input and output (and error output when quietErrors), or
// outputFd (when 0 or more) standard output, and errorFd (when 0 or more and
// not quietErrors) error output. The child starts with no signal blocked.
// Its pid, or -1 with *error (when given) set to the errno value when fork
// or exec failed.
pid_t startChild(const std::string& program, const std::vector<std::string>& args, bool quietErrors,
                 int outputFd = -1, int errorFd = -1, int* error = nullptr);

// Starts the program detached (a grandchild in its own session, quiet: no
// zombie is left and the caller does not wait for it). True when the
// program was executed.
bool startDetached(const std::string& program, const std::vector<std::string>& args);

// Opens a file with the application the desktop chooses for it, a folder
// with the file manager: xdg-open with absoluteArgument(path) as its only
// argument, started detached. False when there is no desktop (hasDesktop)
// or xdg-open could not be started.
bool openOnDesktop(const std::string& path);

}  // namespace base
