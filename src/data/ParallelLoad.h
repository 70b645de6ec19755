#pragma once
// Loading a large text file on several cores, for the delimited-text
// reader. Internal to src/data.
//
// A fresh buffer costs more to fault in (the kernel clears every page) than
// the file costs to read; one core doing both for a file of a hundred
// megabytes is most of a table's load time. Here the buffer's pages are
// faulted in and filled by several threads, each its own part of the file,
// and the UTF-8 check runs on the parts at once. The result is the same
// bytes and the same verdict the sequential helpers give; small files go
// straight to them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace data_load {

// Threads worth using for work over that many bytes: one per kMinPart
// bytes, at most the machine's cores and kMaxThreads; 1 for small inputs.
constexpr std::size_t kMinPart = std::size_t{8} << 20;
constexpr std::size_t kMaxThreads = 8;
std::size_t threadsFor(std::size_t bytes);

// Runs work(0) ... work(parts - 1) on `threads` threads of the process's
// pool (base/ThreadPool.h; the caller's among them; one per part when 0, at
// most one per core), each taking the next part not yet taken, so a thread
// that gets less of a busy machine does fewer parts. Returns when all are
// done. work must not throw.
void runParts(std::size_t parts, const std::function<void(std::size_t)>& work,
              std::size_t threads = 0);

// readFileInto (support/Files.h) with the same outcome: the whole file's
// bytes, false for a missing or non-regular file or a read error. A large
// regular file is read in parallel parts; a file that changes size while it
// is read is read again sequentially.
bool readFileInParallel(const std::string& path, std::string& bytes);

// isValidUTF8 (support/Strings.h) over parts at once.
bool isValidUTF8InParallel(std::string_view bytes);

// Faults in the pages of [p, p + bytes) (storage not yet written) from
// several threads, advising huge pages first: later writes then find them
// present. The bytes' values are unspecified afterwards.
void prefault(void* p, std::size_t bytes);

}  // namespace data_load
