/*
 * Collects the failures of one run, keyed by rule name, and turns them into lines for the user.
 */
#include "rules/RuleReport.h"

#include <algorithm>

void RuleReport::add(RuleFailures failures) {
  auto same = [&](const RuleFailures& f) { return f.rule == failures.rule; };
  // Erases the old entry even when the new one did not fail, so a later clean rule clears an
  // earlier failure. This must precede the move below, because same reads failures.rule.
  rules.erase(std::remove_if(rules.begin(), rules.end(), same), rules.end());
  if (failures.failed()) rules.push_back(std::move(failures));
}

namespace {

std::string records(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

}  // namespace

std::vector<std::string> reportLines(const RuleReport& report) {
  std::vector<std::string> lines;
  for (const RuleFailures& f : report.rules) {
    const std::string name = "rule \"" + f.rule + "\"";
    if (f.stopped())
      lines.push_back(name + " was stopped after running past its time limit " +
                      std::to_string(f.overruns) + " times; " + records(f.skippedRecords) +
                      (f.skippedRecords == 1 ? " was" : " were") + " not evaluated");
    lines.push_back(name + " failed for " + std::to_string(f.failedRecords) + " of " +
                    records(f.records) + "; first, record " + std::to_string(f.firstRecord) + ": " +
                    f.firstError);
  }
  return lines;
}
