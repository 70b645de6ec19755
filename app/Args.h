#pragma once
// Command-line parsing shared by every subcommand of the brevora program.
// Options are "--name value" or "--name=value"; flags are "--name" alone.
// Everything else is positional, in order. "--" ends the options.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace app {

class Args {
 public:
  // `flags` lists options that take no value; any other "--x" takes one.
  Args(int argc, char** argv, std::set<std::string> flags);

  bool has(const std::string& name) const;
  std::optional<std::string> value(const std::string& name) const;
  std::string value(const std::string& name, const std::string& fallback) const;
  // The option as an integer; none when absent, `bad` set when not a number.
  std::optional<long> integer(const std::string& name, bool* bad = nullptr) const;
  const std::vector<std::string>& positional() const { return positional_; }
  // Usage faults found while parsing (an option missing its value); empty when fine.
  const std::string& error() const { return error_; }
  // Names given that are neither in `known` nor flags; for "unknown option" errors.
  std::vector<std::string> unknown(const std::set<std::string>& known) const;

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> present_;
  std::vector<std::string> positional_;
  std::string error_;
};

}  // namespace app
