#pragma once
// The files a run has begun but not finished: the hidden file the host
// exports into before post-processing, and the saved copy of a merged
// document before its copies are filled. A program that ends on a signal
// removes them (removeUnfinishedFiles is async-signal-safe), so an
// interrupted run leaves no half-made output behind. At most kMaxUnfinished
// paths of up to 4095 bytes; longer paths are not listed.

#include <string>

constexpr int kMaxUnfinished = 4;

// Lists the path; a listed path is listed once.
void addUnfinishedFile(const std::string& path);
// The file is finished (or gone): no longer listed.
void removeUnfinishedEntry(const std::string& path);
// Unlinks every listed file and empties the list. Async-signal-safe.
void removeUnfinishedFiles();
