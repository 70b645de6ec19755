/*
 * Draws a run's progress as one terminal line that is rewritten in place. While that line is open
 * the cursor stands at its end, so alerts and notes go through breakLine first and start on a line
 * of their own.
 */
#include "ProgressConsole.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace app {

ProgressConsole::ProgressConsole(bool quiet)
    : ConsoleEventSource(stderr), showProgress_(!quiet && isatty(fileno(stderr))) {
  if (const char* after = std::getenv("BREVORA_PROGRESS_AFTER")) {
    char* end = nullptr;
    const double v = std::strtod(after, &end);
    // The whole value must be a number: "5s" and an empty value leave the default, as does
    // anything outside 0 to 3600.
    if (end != after && *end == '\0' && v >= 0 && v <= 3600) quietSeconds_ = v;
  }
}

void ProgressConsole::alertShown(const appkit::ShownAlert& alert) {
  breakLine();
  ConsoleEventSource::alertShown(alert);
}

void ProgressConsole::note(std::string_view text) {
  breakLine();
  ConsoleEventSource::note(text);
}

void ProgressConsole::progress(const RunProgress& at) {
  // The quiet time delays only the first drawing; an open line keeps being updated.
  if (!showProgress_ || (!lineShown_ && at.seconds < quietSeconds_)) return;
  const double fraction = at.copies > 0 ? double(at.copiesDone) / double(at.copies) : 1.0;
  constexpr int kWidth = 30;
  // Rounds down, so the bar is full only at the end: 0.99 fills 29 of 30.
  const int filled = std::clamp(int(fraction * kWidth), 0, kWidth);
  std::string bar(std::size_t(filled), '#');
  bar.append(std::size_t(kWidth - filled), '-');
  const long left = std::lround(std::max(0.0, at.secondsLeft));
  char time[32];
  // 3725 seconds read "1:02:05", 125 read "2:05".
  if (left >= 3600)
    std::snprintf(time, sizeof time, "%ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
  else
    std::snprintf(time, sizeof time, "%ld:%02ld", left / 60, left % 60);
  // The escape sequence clears the old line, so a shorter text leaves no remains behind it.
  std::fprintf(stderr, "\r\x1b[K[%s] %3d%% %lld of %lld records, %ld pages/s, %s left", bar.c_str(),
               int(std::lround(fraction * 100)), static_cast<long long>(at.recordsDone),
               static_cast<long long>(at.records), std::lround(at.pagesPerSecond), time);
  lineShown_ = true;
  if (at.finished) breakLine();
  std::fflush(stderr);
}

void ProgressConsole::breakLine() {
  if (!lineShown_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  lineShown_ = false;
}

}  // namespace app
