// The log's state is two plain process-wide values (enabled flag and path),
// set only by setupLog and stopLog; every call comes from the main thread.

#include "support/Log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "support/Files.h"
#include "support/Paths.h"

namespace {

// Appends diagnostic text to one file, whose path and on/off flag are shared by all functions
// here. setupLog sets both, then deletes or trims the old file and writes a banner; stopLog resets
// both. Formatted entries pass from MyLog through writeLogEntry to appendToFile, while writeLog
// skips the time stamp. The file is opened and closed for each append, so deleting or replacing it
// between writes needs no reopening.
bool sLogEnabled = false;
std::string sLogPath;

constexpr const char* kProductName = "Brevora";
constexpr const char* kVersion = "7.29";

void appendToFile(const std::string& path, std::string_view text) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  // write may take only part of the text, so the loop continues behind the bytes written; a call
  // interrupted by a signal is repeated.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string timeStamp() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  char buf[32];
  // Microseconds are cut to milliseconds, not rounded: 999999 gives 999, so the field never needs
  // a fourth digit.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

}  // namespace

bool isLogEnabled() { return sLogEnabled; }

std::string logPath() { return sLogEnabled ? sLogPath : std::string(); }

void stopLog() {
  sLogEnabled = false;
  sLogPath.clear();
}

void setupLog(bool restart, long long maxSize, std::optional<std::string> subfolder) {
  std::string folder = documentsFolder();
  if (subfolder && !subfolder->empty())
    folder = stringByAppendingPathComponents(folder, *subfolder);
  createDir(folder);
  // The path must be set before clearLog below, which works on it and returns at once when it is
  // empty.
  sLogPath = stringByAppendingPathComponents(folder, "Brevora", "txt");
  sLogEnabled = true;

  if (restart) {
    ::unlink(sLogPath.c_str());
  } else {
    clearLog(maxSize);
  }
  std::string banner;
  if (!restart) banner.assign(73, '-') += '\n';
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%x %H:%M", &tm);
  banner += stringWithFormat("%@: %@ %s\n", date, kProductName, kVersion);
  appendToFile(sLogPath, banner);
}

void writeLog(std::string_view text) {
  if (!sLogEnabled) return;
  appendToFile(sLogPath, text);
}

// The explicit string_view selects the other overload; passing the pointer on would call this
// function again.
void writeLog(const char* text) { writeLog(std::string_view(text ? text : "(null)")); }

void clearLog(long long maxSize) {
  if (sLogPath.empty()) return;
  if (maxSize <= 0) {
    ::unlink(sLogPath.c_str());
    return;
  }
  long long size = fileSizeForPath(sLogPath);
  if (size <= maxSize) return;
  auto bytes = dataWithContentsOfFile(sLogPath);
  if (!bytes) return;
  std::string_view keep(*bytes);
  // The size is checked again on the bytes actually read, because the file may have changed since
  // it was measured and the subtraction must not wrap. With 1500 bytes and a limit of 1000, the
  // first 500 are dropped, wherever in a line that falls.
  if (static_cast<long long>(keep.size()) > maxSize)
    keep.remove_prefix(keep.size() - static_cast<size_t>(maxSize));
  writeFileAtomically(sLogPath, keep);
}

void writeLogEntry(std::string_view message) {
  if (!sLogEnabled) return;
  std::string line = timeStamp();
  line += ": ";
  line += kProductName;
  line += "::";
  line += message;
  line += '\n';
  appendToFile(sLogPath, line);
}

void logError(const std::error_code& error, std::optional<std::string_view> context) {
  if (!error || !sLogEnabled) return;
  logError(std::string_view(error.message()), context);
}

// The texts are passed as arguments and never as the format, so a percent sign in a parser's
// message is written as it is.
void logError(std::string_view description, std::optional<std::string_view> context) {
  if (description.empty() || !sLogEnabled) return;
  if (context)
    MyLog("%@: %@", *context, description);
  else
    MyLog("%@", description);
}

void log(std::string_view description) { MyLog("%@", description); }
