#pragma once
// The diagnostic log: one UTF-8 text file, Documents/[subfolder/]Brevora.txt
// in the user's Documents folder ($XDG_DOCUMENTS_DIR, default ~/Documents).
// Logging is off until setupLog is called; before that every call returns at
// once and creates nothing. No log call ever fails or throws: a missing or
// unwritable file makes it do nothing. Main thread only (no locking).
//
// Entry: "HH:mm:ss.SSS: Brevora::<message>\n" (local time).

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/Format.h"

// Enables logging and sets the log path. restart deletes the old file,
// otherwise it is trimmed to its last maxSize bytes (clearLog). Creates the
// subfolder and an empty file when missing, then writes the start banner: a
// line of 73 "-" (only when the old file was kept) and a line with the date,
// time, product name and version.
void setupLog(bool restart, long long maxSize, std::optional<std::string> subfolder = std::nullopt);

// Switches logging off again (tests, shutdown). The file stays.
void stopLog();

bool isLogEnabled();

// The log file's path, or the empty string while logging is off.
std::string logPath();

// Appends the text as it stands (no time stamp, no newline added). A null
// text writes "(null)".
void writeLog(std::string_view text);
void writeLog(const char* text);

// 0 deletes the file; otherwise a file longer than maxSize bytes is
// rewritten atomically with only its last maxSize bytes.
void clearLog(long long maxSize);

// Writes one entry with an already formatted message.
void writeLogEntry(std::string_view message);

// Formats (printf conventions, "%@" for a text; see Format.h) and writes one
// entry. Nothing happens when logging is off or the format is null.
template <typename... A>
void MyLog(const char* format, const A&... args) {
  if (!isLogEnabled() || !format) return;
  writeLogEntry(stringWithFormat(format, args...));
}
template <typename... A>
void MyLog(const std::string& format, const A&... args) {
  MyLog(format.c_str(), args...);
}

// For a present error: entry "context: description", or "description"
// without context. No entry when the error is empty (no error).
void logError(const std::error_code& error, std::optional<std::string_view> context = std::nullopt);
// The same for an error known by its description (a parser's message). An
// empty description is no error.
void logError(std::string_view description, std::optional<std::string_view> context = std::nullopt);

// Entry with an object's description.
void log(std::string_view description);
