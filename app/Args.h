#pragma once
// The command-line conventions every subcommand of the brevora program
// follows, and the helpers that keep them in one place:
//
// - Parsing (Args): options are "--name value" or "--name=value"; flags are
//   "--name" alone; "-h" is "--help" and "-o" is "--output" for every
//   command. Everything else is positional, in order; "--" ends the options.
// - Help: -h and --help print the command's usage on standard output and
//   exit 0. The usage text ends with the command's exit statuses, written by
//   helpText() / printHelp() so that every command words them alike.
// - Exit status: 0 success (kExitOk), 1 a refused or failed job, a missing,
//   unreadable or wrong kind of input file included (kExitFailed), 2 bad
//   usage only (kExitUsage).
// - Messages: every message written to standard error starts with
//   "brevora CMD: " (CMD as the user typed it: "info", "data show"), through
//   printMessage(), failure() or usageError().
// - Usage errors: usageError() prints one line saying what is wrong and a
//   second "see 'brevora CMD --help'"; never the whole help.
// - Numbers: Args::number() / parseNumber() are the one integer parser, and
//   Args::decimal() / parseDecimal() the one for fractions. A value that is
//   no number or lies outside the allowed range is a usage error whose text
//   names the range ("--box must be a whole number from 1 to 2147483647").
// - Input files: inputFileProblem() says why a path cannot be read as a file
//   ("PATH: no such file", "PATH: is a folder", "PATH: permission denied");
//   such a problem exits 1.
// - Output files: outputPath() maps "-" to standard output; refuseOutput()
//   refuses an output path that is a folder or names one of the command's
//   inputs, before anything is written.
// - Paths in messages go through displayPath(), which escapes control bytes.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "Options.h"

namespace app {

// Ranges of the numbers commands read, for Args::number().
constexpr long long kMaxBoxId = 2147483647;          // box ids are signed 32-bit numbers
constexpr long long kMaxPageNumber = 32767;          // the host numbers pages with 16 bits
constexpr long long kMaxRecordNumber = 2147483647;   // records counted from 1
constexpr long long kMaxStoryPosition = 2147483647;  // story positions are 32-bit UTF-16 units

class Args {
 public:
  // `flags` lists options that take no value; any other "--x" takes one.
  // "help" is always a flag.
  Args(int argc, char** argv, std::set<std::string> flags);
  // The command's flags are the options of `command` without an argument;
  // number(name) and problem(command) then read the rest of its table.
  // `command` outlives the Args.
  Args(const CommandSpec& command, int argc, char** argv);

  // True when -h or --help was given (before "--").
  bool helpWanted() const { return has("help"); }
  bool has(const std::string& name) const;
  std::optional<std::string> value(const std::string& name) const;
  std::string value(const std::string& name, const std::string& fallback) const;

  // The option as a whole number in [min, max]; none when absent. A value
  // that is not a decimal integer or lies outside the range is recorded as
  // a usage fault (see problem()) and answers none.
  std::optional<long long> number(const std::string& name, long long min, long long max) const;
  // The option as a whole number in the range its table entry gives.
  std::optional<long long> number(const std::string& name) const;
  // The same for numbers with a fraction ("1.5"); nan, inf and hex are no numbers.
  std::optional<double> decimal(const std::string& name, double min, double max) const;

  const std::vector<std::string>& positional() const { return positional_; }
  // Usage faults found while parsing (an option missing its value); empty when fine.
  const std::string& error() const { return error_; }
  // Names given that are neither in `known` nor flags; for "unknown option" errors.
  std::vector<std::string> unknown(const std::set<std::string>& known) const;

  // The first usage fault: a parse fault, an option not in `known` (flags
  // are known), a number refused by number()/decimal(), or a count of
  // positional arguments outside [minPositional, maxPositional]. Empty when
  // the command line is fine. Call after reading the numbers.
  std::string problem(const std::set<std::string>& known, std::size_t minPositional,
                      std::size_t maxPositional) const;
  // The same with the table's options as the known ones, its count of
  // positional arguments, and every number option read by number(name)
  // first, so that a value outside its range is reported.
  std::string problem(const CommandSpec& command) const;

 private:
  const CommandSpec* spec_ = nullptr;
  std::set<std::string> flags_;
  std::map<std::string, std::string> values_;
  std::set<std::string> present_;
  std::vector<std::string> positional_;
  std::string error_;
  mutable std::string numberError_;
};

// Reads a decimal integer in [min, max]: optional sign, digits only, no
// spaces. On failure answers none and sets *why (when given) to
// "WHAT must be a whole number from MIN to MAX".
std::optional<long long> parseNumber(std::string_view text, long long min, long long max,
                                     std::string_view what, std::string* why = nullptr);
// The same for a decimal number with an optional fraction, in [min, max]:
// "WHAT must be a number from MIN to MAX".
std::optional<double> parseDecimal(std::string_view text, double min, double max,
                                   std::string_view what, std::string* why = nullptr);

// Prints "brevora COMMAND: message" to standard error, the informative text
// (when not empty) and further lines indented by two spaces below; control
// bytes other than line breaks are shown escaped (see displayPath). Every
// message of the program goes through here.
void printMessage(std::string_view command, std::string_view message, std::string_view informative);
// Prints "brevora COMMAND: why" and "see 'brevora COMMAND --help'" to
// standard error; answers kExitUsage.
int usageError(std::string_view command, std::string_view why);
// Prints "brevora COMMAND: message" to standard error; answers kExitFailed.
int failure(std::string_view command, std::string_view message);

// The usage text followed by the exit statuses: 0 with `ok`, 1 with
// `failed`, 2 bad usage. `usage` ends with a line break.
std::string helpText(std::string_view usage, std::string_view ok, std::string_view failed);
// Prints helpText(...) to standard output; answers kExitOk.
int printHelp(std::string_view usage, std::string_view ok, std::string_view failed);

// Why `path` cannot be read as a regular file: "PATH: no such file",
// "PATH: is a folder", "PATH: not a regular file", "PATH: <strerror>"; empty
// when it can be opened for reading. Never blocks on a FIFO.
std::string inputFileProblem(const std::string& path);

// The path to write for an output option: "-" is standard output
// ("/dev/stdout", which the atomic writer writes directly).
std::string outputPath(const std::string& value);
// True when `output` is standard output.
bool isStandardOutput(const std::string& output);
// When `output` is the same file as one of `inputs` (same device and inode,
// links followed), prints "brevora COMMAND: OUT is one of the command's
// inputs (INPUT); nothing written" and answers true. Outputs that do not
// exist yet, and standard output, are never refused.
bool refuseOverwrite(std::string_view command, const std::string& output,
                     const std::vector<std::string>& inputs);

// refuseOverwrite, and a folder given as the output ("brevora COMMAND: OUT:
// is a folder; nothing written") is refused too. True when refused.
bool refuseOutput(std::string_view command, const std::string& output,
                  const std::vector<std::string>& inputs);

// A path (or any outside text) as it can be shown on a terminal: control
// bytes (below 0x20 and 0x7F) as \n, \t, \r or \xHH.
std::string displayPath(std::string_view path);

// A list of box ids separated by commas ("3,4,5"), each a whole number from
// 1 to kMaxBoxId. None with *why set ("--boxes needs box ids separated by
// commas", or the number parser's reason) when the list is empty or an id
// is refused. `option` names the option in the reasons.
std::optional<std::vector<long long>> parseBoxIds(std::string_view list, std::string_view option,
                                                  std::string* why);

// "1 page", "2 pages": the count and the noun, with an "s" (or `nouns`,
// "1 box", "2 boxes") unless the count is 1.
std::string plural(long long count, std::string_view noun, std::string_view nouns = {});

}  // namespace app
