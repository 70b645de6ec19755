#pragma once
// The one failure of the run path: what failed, the file it concerns and
// the system's reason. A run that fails carries one in its outcome; the
// code of the run throws it as a RunError, which doPersonalize catches with
// every other failure of the run and shows once. Its text names the path
// and the reason: "The PDF file could not be written: /x/A_1-9.pdf (No space
// left on device)".
//
// May call: the support library's localized strings.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/Localization.h"

struct RunFailure {
  std::string what;    // localized: what failed, the path already in it where it has one
  std::string path;    // the file concerned; empty when none
  std::string reason;  // the system's reason ("No space left on device"); empty when none

  bool empty() const { return what.empty(); }
  // what, then " (reason)" when there is one.
  std::string text() const;
};

// The exception of a failure on the run path.
class RunError : public BrevoraException {
 public:
  explicit RunError(RunFailure failure)
      : BrevoraException(failure.text()), failure_(std::move(failure)) {}
  const RunFailure& failure() const { return failure_; }

 private:
  RunFailure failure_;
};

// The failure of the localized key formatted with the path, with the reason
// of the errno value err (none for 0).
RunFailure runFailure(std::string_view key, const std::string& path, int err = 0);
// The same as a ready text of what failed.
RunFailure runFailureText(std::string what, const std::string& path = {}, std::string reason = {});

// Shows the report that stops a run: overset text, then a missing picture
// (its path as the informative text), each with its output page and the
// picture with its record, from 1; the messages say that nothing was
// written under the result's name. False (and nothing shown) when there is
// neither.
bool showStoppingReport(std::int32_t oversetPage, std::int32_t missingPage,
                        std::int64_t missingRecord, const std::string& missingPath);

// The system's reason for an errno value as a person reads it.
std::string reasonForError(int err);
