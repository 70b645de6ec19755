/*
 * Turns CommandSpec values into text: the usage text a person reads and the tab-separated table
 * the shell completion reads. helpText builds the synopsis, description and option list in one
 * string, sends each option's help through wrapped, and hands the result with the two exit status
 * texts to the three-argument helpText. printHelp writes that string out. optionTable goes over
 * commandSpecs() instead and words each value kind with kindName.
 */
#include "Options.h"

#include <algorithm>
#include <cstdio>

#include "Args.h"
#include "Commands.h"

namespace app {

namespace {

constexpr std::size_t kWidth = 80;       // the help's width
constexpr std::size_t kHelpColumn = 26;  // where an option's help starts

// `text` wrapped into lines of at most kWidth columns, the first starting
// at `column` and every further one indented to kHelpColumn. A '\n' in the
// text starts a new line.
std::string wrapped(std::string_view text, std::size_t column) {
  // `at` is the column the next character would take, and lineStart says that no word stands on
  // the line yet, so no space is due. Runs of spaces shrink to one and trailing ones vanish,
  // because a space is written only in front of a word. The result has no newline at its end.
  std::string out;
  std::size_t at = column;
  bool lineStart = true;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      out += '\n' + std::string(kHelpColumn, ' ');
      at = kHelpColumn;
      lineStart = true;
      ++i;
      continue;
    }
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = text.find_first_of(" \n", i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(i, end - i);
    // The 1 is the separating space: at column 74 a word of 5 letters ends at 80 and stays, one of
    // 6 moves down. A word too long for a whole line is not split; it overruns the width on a line
    // of its own.
    if (!lineStart && at + 1 + word.size() > kWidth) {
      out += '\n' + std::string(kHelpColumn, ' ');
      at = kHelpColumn;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++at;
    }
    out += word;
    at += word.size();
    lineStart = false;
    i = end;
  }
  return out;
}

// These words are part of the option table's format, so a changed word must change in its reader
// too. Without a default case a compiler can warn about a kind that was added but not named here.
const char* kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNone:
      return "flag";
    case ValueKind::kText:
      return "text";
    case ValueKind::kNumber:
    case ValueKind::kDecimal:
      return "number";
    case ValueKind::kProject:
      return "project";
    case ValueKind::kDataFile:
      return "data";
    case ValueKind::kPdf:
      return "pdf";
    case ValueKind::kFile:
      return "file";
    case ValueKind::kFolder:
      return "folder";
    case ValueKind::kOutputStyle:
      return "style";
    case ValueKind::kChoice:
      return "choice";
  }
  return "text";
}

}  // namespace

// Matches long names only, without the dashes. The pointer leads into `options`, so it holds only
// as long as that vector is not changed.
const Option* CommandSpec::find(std::string_view option) const {
  for (const Option& o : options)
    if (option == o.name) return &o;
  return nullptr;
}

std::vector<Option> joinOptions(std::vector<Option> first, const std::vector<Option>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::string helpText(const CommandSpec& spec) {
  std::string usage = "usage: brevora " + std::string(spec.name) + " ";
  // Continuation lines of the synopsis line up under its first word; a
  // line of its own ("brevora NAME ...", another form) under "brevora".
  const std::string indent(usage.size(), ' ');
  std::string_view synopsis = spec.synopsis;
  // `first` lets the body run once even for an empty synopsis, and later rounds end when the text
  // is used up.
  for (bool first = true; !synopsis.empty() || first; first = false) {
    const std::size_t end = std::min(synopsis.find('\n'), synopsis.size());
    const std::string_view line = synopsis.substr(0, end);
    if (!first) usage += '\n' + (line.starts_with("brevora ") ? std::string(7, ' ') : indent);
    usage += line;
    // The last line has no '\n' after it, so end + 1 would pass the end of the view; remove_prefix
    // must not be given more than size().
    synopsis.remove_prefix(std::min(end + 1, synopsis.size()));
  }
  usage += '\n';
  if (*spec.description) {
    usage += '\n';
    usage += spec.description;
    if (usage.back() != '\n') usage += '\n';
  }
  if (!spec.options.empty()) {
    usage += "\noptions:\n";
    for (const Option& o : spec.options) {
      std::string label = "  ";
      if (o.shortName) label += std::string("-") + o.shortName + ", ";
      label += std::string("--") + o.name;
      if (o.argument) label += std::string(" ") + o.argument;
      // "  -o, --output FILE" has 19 characters and is padded to 26. A label of 25 leaves no room
      // for two spaces, so its help starts at column 27, while its further lines still begin at
      // 26.
      label +=
          label.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - label.size(), ' ') : "  ";
      usage += label + wrapped(o.help, label.size()) + '\n';
    }
    if (spec.optionsNote) usage += std::string("  ") + spec.optionsNote + '\n';
  }
  return helpText(usage, spec.ok, spec.failed);
}

int printHelp(const CommandSpec& spec) {
  const std::string text = helpText(spec);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

std::string optionTable() {
  std::string out;
  for (const CommandSpec* spec : commandSpecs()) {
    // The empty second field marks the row for positional arguments; a command that takes none
    // gets "flag" there.
    out += std::string(spec->name) + "\t\t" +
           (spec->maxPositional ? kindName(spec->positional) : "flag") + "\t\n";
    for (const Option& o : spec->options) {
      out += std::string(spec->name) + "\t--" + o.name + "\t" + kindName(o.kind) + "\t" +
             (o.choices ? o.choices : "") + "\n";
      if (o.shortName)
        out += std::string(spec->name) + "\t-" + o.shortName + "\t" + kindName(o.kind) + "\t" +
               (o.choices ? o.choices : "") + "\n";
    }
  }
  return out;
}

}  // namespace app
