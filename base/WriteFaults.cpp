/*
 * Decides which injected write fault, if any, acts on a file that is about to be opened. Scope
 * objects push rules onto a process-wide stack and cut it back when they end; a rule parsed from
 * the environment counts only while that stack is empty. A lookup tests the one acting rule
 * against both paths it is given and reports the fault, leaving its effect to the caller. One
 * mutex covers the stack and the environment rule.
 */
#include "base/WriteFaults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace base {

namespace {

struct FaultRule {
  WriteFault fault = WriteFault::kNoSpace;
  std::string pathPart;
  std::size_t afterBytes = 0;
};

// The scopes that live, innermost last; the variable's rule under them all.
// Guarded by gMutex: writers on worker threads ask while a test's scope ends.
std::mutex gMutex;
std::vector<std::optional<FaultRule>> gScopes;
std::optional<FaultRule> gFromEnvironment;
bool gEnvironmentRead = false;

std::optional<FaultRule> parseRule(std::string_view text) {
  FaultRule rule;
  // The path part comes off first, so a colon inside it is not taken for the start of a byte
  // count.
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
    rule.pathPart = std::string(text.substr(at + 1));
    text = text.substr(0, at);
  }
  std::string_view kind = text, count;
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    kind = text.substr(0, colon);
    count = text.substr(colon + 1);
  }
  if (kind == "nospace") {
    rule.fault = WriteFault::kNoSpace;
  } else if (kind == "noperm") {
    rule.fault = WriteFault::kNoPermission;
  } else if (kind == "short") {
    rule.fault = WriteFault::kShortWrite;
  } else {
    return std::nullopt;
  }
  if (!count.empty()) {
    // Only "short" takes a count, and 18 digits stay below 10^18, which a 64-bit size_t holds
    // without overflow.
    if (rule.fault != WriteFault::kShortWrite || count.size() > 18) return std::nullopt;
    for (char c : count) {
      if (c < '0' || c > '9') return std::nullopt;
      rule.afterBytes = rule.afterBytes * 10 + std::size_t(c - '0');
    }
  }
  return rule;
}

// Call with gMutex held. The flag is set before parsing, so a bad value is reported once and not
// at each lookup.
void readEnvironmentOnce() {
  if (gEnvironmentRead) return;
  gEnvironmentRead = true;
  const char* value = std::getenv("BREVORA_WRITE_FAULT");
  if (!value || !*value) return;
  gFromEnvironment = parseRule(value);
  if (!gFromEnvironment)
    std::fprintf(stderr, "BREVORA_WRITE_FAULT=%s: not nospace|noperm|short[:BYTES][@PATHPART]\n",
                 value);
}

bool contains(std::string_view path, const std::string& part) {
  return !path.empty() && path.find(part) != std::string_view::npos;
}

}  // namespace

ScopedWriteFault::ScopedWriteFault(WriteFault fault, std::string pathPart, std::size_t afterBytes) {
  std::lock_guard<std::mutex> lock(gMutex);
  previous_ = int(gScopes.size()) - 1;
  gScopes.push_back(FaultRule{fault, std::move(pathPart), afterBytes});
}

ScopedWriteFault::~ScopedWriteFault() {
  std::lock_guard<std::mutex> lock(gMutex);
  // Drops this scope's rule and whatever lies above it, so scopes must end in reverse order of
  // their creation.
  gScopes.resize(std::size_t(previous_ + 1));
}

std::string reasonText(int err) {
  char buf[256] = {};
  // The GNU strerror_r answers a pointer that need not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text && *text ? text : "error " + std::to_string(err);
}

std::optional<ActiveWriteFault> writeFaultFor(std::string_view path, std::string_view target) {
  std::lock_guard<std::mutex> lock(gMutex);
  readEnvironmentOnce();
  // The innermost scope alone is asked: if its path part does not match, neither an outer scope
  // nor the environment steps in.
  const std::optional<FaultRule>& rule = gScopes.empty() ? gFromEnvironment : gScopes.back();
  if (!rule) return std::nullopt;
  if (!rule->pathPart.empty() && !contains(path, rule->pathPart) &&
      !contains(target, rule->pathPart))
    return std::nullopt;
  return ActiveWriteFault{rule->fault, rule->afterBytes};
}

}  // namespace base
