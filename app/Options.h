#pragma once
// A command's options, declared once. Each command describes itself in one
// CommandSpec: its name, the line after "usage: brevora NAME", what it does,
// its options (name, argument, help text, range) and its exit statuses.
// Everything else is made from that one value:
//
// - the parser: Args(argc, argv, command) knows the command's flags, and
//   Args::problem(command) refuses an option the command does not declare,
//   a count of positional arguments outside its range, and (through
//   Args::number(name)) a number outside the option's range;
// - the usage text of --help (helpText(command)), from which the manual pages
//   are made at build time;
// - the shell's completion (`brevora --option-table` lists every command's
//   options with the kind of value each takes).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// What an option's value or a command's positional arguments are: the shell
// completes files of the kind, an output style of the project, or a choice.
enum class ValueKind {
  kNone,         // a flag: no value
  kText,         // any text (a name, a pattern, a column)
  kNumber,       // a whole number in [min, max]
  kDecimal,      // a number with an optional fraction
  kProject,      // a project file (.qxp)
  kDataFile,     // a data file (delimited text, workbook, database)
  kPdf,          // a PDF file
  kFile,         // any file
  kFolder,       // a folder
  kOutputStyle,  // an output style of the command's project
  kChoice,       // one of the words of Option::choices
};

struct Option {
  const char* name = "";           // the long name, without "--"
  const char* argument = nullptr;  // the value's name in the help ("FILE"); null for a flag
  const char* help = "";           // what it does; wrapped to the help's width
  ValueKind kind = ValueKind::kNone;
  long long min = 0;              // kNumber: the smallest value allowed
  long long max = 0;              // kNumber: the largest value allowed
  const char* choices = nullptr;  // kChoice: the words, separated by '|'
  char shortName = 0;             // a one-letter spelling ('o' for -o); 0 none
};

struct CommandSpec {
  const char* name = "";                    // as typed: "run", "data show"
  const char* synopsis = "";                // after "usage: brevora NAME "; lines after the first
                                            // are indented to line up under it
  const char* description = "";             // paragraphs separated by blank lines; may be empty
  std::vector<Option> options;              // in the order the help lists them; --help is implied
  const char* optionsNote = nullptr;        // a line after the options; may be null
  ValueKind positional = ValueKind::kNone;  // what the positional arguments are
  std::size_t minPositional = 0;
  std::size_t maxPositional = 0;
  const char* ok = "";      // exit status 0
  const char* failed = "";  // exit status 1
  const Option* find(std::string_view name) const;
};

// The options joined: a command's own and shared ones (the run dialog's).
std::vector<Option> joinOptions(std::vector<Option> first, const std::vector<Option>& second);

// The usage text: "usage: brevora NAME SYNOPSIS", the description, the
// options, then the exit statuses as every command words them.
std::string helpText(const CommandSpec& command);
// Prints helpText(command) to standard output; answers kExitOk.
int printHelp(const CommandSpec& command);

// Every command that declares its options in a table, for the option table
// and the completion (main.cpp lists them).
const std::vector<const CommandSpec*>& commandSpecs();

// The tab-separated option table of every command in commandSpecs(): one
// line "COMMAND\t--NAME\tKIND\tCHOICES" per option (KIND "flag", "text",
// "number", "project", "data", "pdf", "file", "folder", "style", "choice"),
// and one line "COMMAND\t\tKIND\t" for its positional arguments.
std::string optionTable();

}  // namespace app
