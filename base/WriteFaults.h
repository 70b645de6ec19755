#pragma once
// Injected write failures: the test seam of base::AtomicFile, the one writer
// of every file the system makes. It uses nothing of the project.
//
// A fault makes writes to matching paths fail as the system would, so that
// every output path's error handling can be run for real. Faults come from a
// ScopedWriteFault (unit tests) or, for tests that run the program, from the
// environment variable BREVORA_WRITE_FAULT, read once when the first file is
// opened:
//
//   BREVORA_WRITE_FAULT="nospace|noperm|short[:AFTERBYTES][@PATHPART]"
//
// e.g. "nospace@Brevora/" or "short:4096@.pdf". Without "@PATHPART" every
// path matches. A value that does not parse is ignored with a line on
// standard error. A live ScopedWriteFault takes the place of the variable.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

enum class WriteFault { kNoSpace, kNoPermission, kShortWrite };

// Makes writes to paths containing `pathPart` (every path when empty) fail as the
// system would: kNoSpace -> ENOSPC when bytes are written or flushed, kNoPermission ->
// EACCES when the file is opened, kShortWrite -> the write stops after `afterBytes`
// bytes (EIO). A scope object: the fault lasts while it lives. Process-wide; tests only.
// Scopes nest: the innermost one acts, and the one before it acts again when it ends.
class ScopedWriteFault {
 public:
  ScopedWriteFault(WriteFault fault, std::string pathPart = {}, std::size_t afterBytes = 0);
  ~ScopedWriteFault();
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;

 private:
  int previous_ = -1;  // the scope that acted before this one, -1 when none
};

// The system's reason for an errno value as a person reads it ("No space left on device").
std::string reasonText(int err);

// For writers: the fault acting on a file being opened at `path` (the path as
// given) or `target` (where it resolves to), if any. The writer applies it:
// see base/AtomicFile.cpp.
struct ActiveWriteFault {
  WriteFault fault = WriteFault::kNoSpace;
  std::size_t afterBytes = 0;  // kShortWrite: bytes written before the failure
};
std::optional<ActiveWriteFault> writeFaultFor(std::string_view path, std::string_view target = {});

}  // namespace base
