#include "Args.h"

#include <cstdlib>

namespace app {

Args::Args(int argc, char** argv, std::set<std::string> flags) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      positional_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inlineValue;
    if (auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    present_.insert(name);
    if (flags.count(name)) {
      if (inlineValue) error_ = "option --" + name + " takes no value";
      continue;
    }
    if (inlineValue) {
      values_[name] = *inlineValue;
    } else if (i + 1 < argc) {
      values_[name] = argv[++i];
    } else {
      error_ = "option --" + name + " needs a value";
    }
  }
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

std::optional<long> Args::integer(const std::string& name, bool* bad) const {
  auto text = value(name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  long n = std::strtol(text->c_str(), &end, 10);
  if (text->empty() || *end != '\0') {
    if (bad) *bad = true;
    return std::nullopt;
  }
  return n;
}

std::vector<std::string> Args::unknown(const std::set<std::string>& known) const {
  std::vector<std::string> out;
  for (const auto& name : present_)
    if (!known.count(name) && name != "help") out.push_back(name);
  return out;
}

}  // namespace app
