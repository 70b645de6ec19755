/*
 * Splits a command's arguments into options and positional ones, checks them, and holds the
 * helpers that word messages, help and file problems. The constructor only records names, raw text
 * and the first parse fault. Conversion waits until number() or decimal() is called, and a refused
 * value is then noted in numberError_ although both are const. problem() collects these faults, so
 * it knows of a bad number only if that option was read before. Messages for standard error come
 * together in printMessage(), which passes their text through displayPath().
 */
#include "Args.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/AtomicFile.h"

namespace app {

// Reading starts at argv[0], so the vector must begin after the command's name. An option that
// takes a value consumes the next argument whatever it looks like: in "--data -h" the "-h" is the
// file name and asks for no help.
Args::Args(int argc, char** argv, std::set<std::string> flags) : flags_(std::move(flags)) {
  flags_.insert("help");
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsEnded && arg == "-h") arg = "--help";
    if (!optionsEnded && arg == "-o") arg = "--output";
    // A lone "-" is positional, and so is "-12": one dash starts no option apart from the two
    // short forms above.
    if (optionsEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (!optionsEnded && arg == "--") {
        optionsEnded = true;
        continue;
      }
      positional_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inlineValue;
    // Only the first '=' splits: "--x=a=b" gives x the value "a=b", and "--x=" gives it an empty
    // value, which still counts as given.
    if (auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Noted before the value is looked for, so has() and unknown() also see an option whose value
    // is missing.
    present_.insert(name);
    if (flags_.count(name)) {
      if (inlineValue && error_.empty())
        error_ = "option --" + displayPath(name) + " takes no value";
      continue;
    }
    if (inlineValue) {
      // A repeated option overwrites the earlier value: "--sheet A --sheet B" leaves B.
      values_[name] = *inlineValue;
    } else if (i + 1 < argc) {
      values_[name] = argv[++i];
    } else if (error_.empty()) {
      error_ = "option --" + displayPath(name) + " needs a value";
    }
  }
}

namespace {

std::set<std::string> flagsOf(const CommandSpec& spec) {
  std::set<std::string> flags;
  for (const Option& o : spec.options)
    if (!o.argument) flags.insert(o.name);
  return flags;
}

}  // namespace

// Parsing needs the flags alone. spec_ is still null while the delegated constructor runs, so
// nothing there may rely on the table.
Args::Args(const CommandSpec& spec, int argc, char** argv) : Args(argc, argv, flagsOf(spec)) {
  spec_ = &spec;
}

std::optional<long long> Args::number(const std::string& name) const {
  const Option* o = spec_ ? spec_->find(name) : nullptr;
  // Without a table, or for an option that is not a number in it, the answer is none and no fault
  // is recorded, unlike for a refused value.
  if (!o || o->kind != ValueKind::kNumber) return std::nullopt;
  return number(name, o->min, o->max);
}

std::string Args::problem(const CommandSpec& spec) const {
  std::set<std::string> known;
  for (const Option& o : spec.options) {
    known.insert(o.name);
    // Called for its side effect: a value out of range lands in numberError_, which the problem()
    // below reads. An absent option records nothing.
    if (o.kind == ValueKind::kNumber) number(o.name, o.min, o.max);
  }
  return problem(known, spec.minPositional, spec.maxPositional);
}

bool Args::has(const std::string& name) const { return present_.count(name) != 0; }

std::optional<std::string> Args::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string Args::value(const std::string& name, const std::string& fallback) const {
  return value(name).value_or(fallback);
}

std::optional<long long> Args::number(const std::string& name, long long min, long long max) const {
  auto text = value(name);
  if (!text) return std::nullopt;
  std::string why;
  auto n = parseNumber(*text, min, max, "--" + name, &why);
  // Only the first refusal is kept, so reading the same option again, as problem(spec) does,
  // cannot replace the message.
  if (!n && numberError_.empty()) numberError_ = why;
  return n;
}

std::optional<double> Args::decimal(const std::string& name, double min, double max) const {
  auto text = value(name);
  if (!text) return std::nullopt;
  std::string why;
  auto n = parseDecimal(*text, min, max, "--" + name, &why);
  if (!n && numberError_.empty()) numberError_ = why;
  return n;
}

std::vector<std::string> Args::unknown(const std::set<std::string>& known) const {
  std::vector<std::string> out;
  // present_ is sorted, so the names come out alphabetically: for unknown "--zoo --abc", problem()
  // names abc.
  for (const auto& name : present_)
    if (!known.count(name) && !flags_.count(name)) out.push_back(name);
  return out;
}

std::string Args::problem(const std::set<std::string>& known, std::size_t minPositional,
                          std::size_t maxPositional) const {
  // An unknown option first: "needs a value" would mislead about it.
  if (auto bad = unknown(known); !bad.empty())
    return "unknown option --" + displayPath(bad.front());
  if (!error_.empty()) return error_;
  if (!numberError_.empty()) return numberError_;
  if (positional_.size() < minPositional)
    return minPositional - positional_.size() == 1 ? "missing an argument" : "missing arguments";
  if (positional_.size() > maxPositional)
    return "unexpected argument '" + displayPath(positional_[maxPositional]) + "'";
  return {};
}

// ---------------------------------------------------------------------------

std::optional<long long> parseNumber(std::string_view text, long long min, long long max,
                                     std::string_view what, std::string* why) {
  std::string_view digits = text;
  // from_chars accepts no leading '+', so it is dropped here: "+7" reads as 7. A bare "+" leaves
  // nothing and is refused.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long n = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, ec] = std::from_chars(digits.data(), end, n);
  // from_chars reads "-" itself; "+-1" and "--1" stay refused.
  const bool ok = !digits.empty() && ec == std::errc() && stop == end &&
                  !(text.size() > 1 && text[0] == '+' && text[1] == '-');
  // "12a" stops before the end and a number too large for long long sets ec, so both get the same
  // message as a value outside the range.
  if (ok && n >= min && n <= max) return n;
  if (why)
    *why = std::string(what) + " must be a whole number from " + std::to_string(min) + " to " +
           std::to_string(max) + " (not '" + displayPath(text) + "')";
  return std::nullopt;
}

namespace {

// %g drops trailing zeros: a limit of 0.25 reads "0.25", where std::to_string would give
// "0.250000".
std::string shortNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text, double min, double max,
                                   std::string_view what, std::string* why) {
  // Digits, one point, an optional sign: strtod alone would take "inf",
  // "nan", hexadecimal and leading spaces.
  bool digit = false, point = false, shape = !text.empty();
  for (std::size_t i = 0; i < text.size() && shape; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == '.' && !point)
      point = true;
    else if (!((c == '+' || c == '-') && i == 0))
      shape = false;
  }
  // Requiring a digit refuses "+" and "." while "5." and ".5" pass. The copy gives strtod the
  // terminating null a string_view lacks, and isfinite catches a digit string too long for a
  // double.
  if (shape && digit) {
    const std::string s(text);
    const double v = std::strtod(s.c_str(), nullptr);
    if (std::isfinite(v) && v >= min && v <= max) return v;
  }
  if (why)
    *why = std::string(what) + " must be a number from " + shortNumber(min) + " to " +
           shortNumber(max) + " (not '" + displayPath(text) + "')";
  return std::nullopt;
}

void printMessage(std::string_view command, std::string_view message,
                  std::string_view informative) {
  // Each line of the text indented under the first; control bytes (paths
  // and values from outside) shown escaped.
  std::string text = "brevora " + std::string(command) + ": ";
  // Splits at line breaks before escaping, because displayPath() would turn a break into a visible
  // "\n" and run the lines together.
  auto add = [&](std::string_view part) {
    std::size_t start = 0;
    for (std::size_t end; (end = part.find('\n', start)) != std::string_view::npos; start = end + 1)
      text += displayPath(part.substr(start, end - start)) + "\n  ";
    text += displayPath(part.substr(start));
  };
  add(message);
  if (!informative.empty()) {
    text += "\n  ";
    add(informative);
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

int usageError(std::string_view command, std::string_view why) {
  printMessage(command, why, {});
  const std::string c(command);
  std::fprintf(stderr, "see 'brevora %s --help'\n", c.c_str());
  return kExitUsage;
}

int failure(std::string_view command, std::string_view message) {
  printMessage(command, message, {});
  return kExitFailed;
}

std::string helpText(std::string_view usage, std::string_view ok, std::string_view failed) {
  std::string text(usage);
  text += "\nexit status:\n  0  ";
  text += ok;
  text += "\n  1  ";
  text += failed;
  text += "\n  2  bad usage\n";
  return text;
}

int printHelp(std::string_view usage, std::string_view ok, std::string_view failed) {
  const std::string text = helpText(usage, ok, failed);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

std::string inputFileProblem(const std::string& path) {
  const std::string shown = displayPath(path);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0)
    return shown + ": " + (path.empty() || errno == ENOENT ? "no such file" : std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return shown + ": is a folder";
  if (!S_ISREG(st.st_mode)) return shown + ": not a regular file";
  // Opening asks the system itself whether reading is allowed, instead of judging the mode bits.
  // O_NONBLOCK matters if the path becomes a FIFO after the stat above: the open would otherwise
  // wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return shown + ": " + (errno == EACCES ? "permission denied" : std::strerror(errno));
  ::close(fd);
  return {};
}

std::string outputPath(const std::string& value) { return value == "-" ? "/dev/stdout" : value; }

bool isStandardOutput(const std::string& output) {
  return output == "-" || output == "/dev/stdout";
}

bool refuseOverwrite(std::string_view command, const std::string& output,
                     const std::vector<std::string>& inputs) {
  if (isStandardOutput(output)) return false;
  for (const std::string& input : inputs) {
    if (base::sameFile(output, input)) {
      failure(command, displayPath(output) + " is one of the command's inputs (" +
                           displayPath(input) + "); nothing written");
      return true;
    }
  }
  return false;
}

bool refuseOutput(std::string_view command, const std::string& output,
                  const std::vector<std::string>& inputs) {
  struct stat st;
  // An output that does not exist yet fails the stat and goes on to the comparison with the
  // inputs.
  if (!isStandardOutput(output) && ::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    failure(command, displayPath(output) + ": is a folder; nothing written");
    return true;
  }
  return refuseOverwrite(command, output, inputs);
}

std::string displayPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // unsigned char matters: where char is signed, the bytes of UTF-8 letters would be negative,
  // fall below 0x20 and be escaped.
  for (unsigned char c : path) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02X", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string plural(long long count, std::string_view noun, std::string_view nouns) {
  std::string s = std::to_string(count) + " ";
  if (count == 1)
    s += noun;
  else if (nouns.empty())
    (s += noun) += 's';
  else
    s += nouns;
  return s;
}

std::optional<std::vector<long long>> parseBoxIds(std::string_view list, std::string_view option,
                                                  std::string* why) {
  if (list.empty()) {
    if (why) *why = std::string(option) + " needs box ids separated by commas";
    return std::nullopt;
  }
  std::vector<long long> ids;
  // The bound is <= so that a trailing comma is noticed: for "3," the second round starts at 2,
  // the list's size, and parseNumber refuses the empty piece. In "3,4,5" the starts are 0, 2 and
  // 4, and 6 ends the loop. Order and duplicates are kept.
  for (std::size_t from = 0; from <= list.size();) {
    std::size_t end = list.find(',', from);
    if (end == std::string_view::npos) end = list.size();
    const auto id = parseNumber(list.substr(from, end - from), 1, kMaxBoxId,
                                "each id of " + std::string(option), why);
    if (!id) return std::nullopt;
    ids.push_back(*id);
    from = end + 1;
  }
  return ids;
}

}  // namespace app
