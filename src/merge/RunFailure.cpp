#include "merge/RunFailure.h"

#include "base/WriteFaults.h"

std::string RunFailure::text() const { return reason.empty() ? what : what + " (" + reason + ")"; }

RunFailure runFailure(std::string_view key, const std::string& path, int err) {
  return RunFailure{localizedFormat(key, path), path, err ? reasonForError(err) : std::string()};
}

RunFailure runFailureText(std::string what, const std::string& path, std::string reason) {
  return RunFailure{std::move(what), path, std::move(reason)};
}

std::string reasonForError(int err) { return base::reasonText(err); }
