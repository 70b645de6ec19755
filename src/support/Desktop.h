#pragma once
// The desktop: opening files with their applications. Programs are started
// directly (no shell) with the path as a single argument, so no path can
// change what the command does. Without a desktop (neither $DISPLAY nor
// $WAYLAND_DISPLAY set, or no xdg-open on $PATH) nothing is started: a log
// line and false.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// True when a graphical desktop is there to open files on.
bool hasDesktop();

// Opens a file with the application chosen for it, a folder with the file
// manager (both through xdg-open, or through the installed opener). True
// when the opener was started; false for a path that does not exist.
bool openDocWithPath(const std::string& path);

// What openDocWithPath hands an existing path to. The default starts
// xdg-open on the desktop; the user interface installs the application
// framework's workspace, so the person in front of the program hears of
// every file it opens even where nothing can be started.
using DocumentOpener = std::function<bool(const std::string& path)>;
// Installs the opener and returns the one it replaces; an empty function
// restores the default.
DocumentOpener setDocumentOpener(DocumentOpener opener);

// Opens the file with the named application (a program name looked up on
// $PATH, or a program path), or without one with the desktop's default
// application (xdg-open). activate is a wish the desktop may ignore. True
// when the program was started.
bool openDocWithApp(const std::string& path, std::optional<std::string> application, bool activate);

// The application for an identifier: a program of that name on $PATH, else
// the desktop entry "<identifier>.desktop" under $XDG_DATA_HOME or
// $XDG_DATA_DIRS (applications/). None when there is neither.
std::optional<std::string> appPathForBundleID(std::string_view identifier);

// The full path of a program found on $PATH (a name with "/" is checked as
// it is), or none.
std::optional<std::string> findProgram(std::string_view name);

// Runs the program (a path) with the arguments, directly and never through
// a shell, and waits until it ends; its standard input and output are
// /dev/null, its error output is the caller's. The exit status, or -1 when
// it could not be started or did not exit normally (killed by a signal).
int runProgram(const std::string& program, const std::vector<std::string>& args);

// Starts the program as runProgram does, without waiting: its standard
// output is outputFd (or /dev/null when outputFd is below 0), its error
// output errorFd (the caller's when below 0). The child's pid, or -1 when
// it could not be started. Wait for it with waitProgram. The child starts
// with no signal blocked, whatever the caller blocks.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   int outputFd, int errorFd = -1);
// Waits for a child that startProgram started: its exit status, or -1 when
// it did not exit normally (killed by a signal).
int waitProgram(pid_t child);
