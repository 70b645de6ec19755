/*
 * Builds the failure values of a run and their one-line text, and shows the report that stops it.
 */
#include "merge/RunFailure.h"

#include "base/WriteFaults.h"

std::string RunFailure::text() const { return reason.empty() ? what : what + " (" + reason + ")"; }

RunFailure runFailure(std::string_view key, const std::string& path, int err) {
  // An err of 0 leaves the reason empty, so text() gives what alone, without parentheses.
  return RunFailure{localizedFormat(key, path), path, err ? reasonForError(err) : std::string()};
}

RunFailure runFailureText(std::string what, const std::string& path, std::string reason) {
  return RunFailure{std::move(what), path, std::move(reason)};
}

std::string reasonForError(int err) { return base::reasonText(err); }

bool showStoppingReport(std::int32_t oversetPage, std::int32_t missingPage,
                        std::int64_t missingRecord, const std::string& missingPath) {
  // Overset wins: with both pages set, the missing picture is not reported.
  if (oversetPage >= 1) {
    msgBox("oversetErr", oversetPage);
    return true;
  }
  if (missingPage >= 1) {
    setMsg2Text(missingPath);
    msgBox("missingPathErr", missingPage, static_cast<long long>(missingRecord));
    // Cleared so that a later message does not carry this path.
    setMsg2Text(std::nullopt);
    return true;
  }
  return false;
}
