#pragma once
// What evaluating the rules of one run went through, for the user: which
// rules failed for which records, and which were stopped.
//
// A run here is one preparation of a merge (setupTextModel): every rule is
// evaluated once for every record, as one batch per rule. valuesForRule
// (ScriptEvaluation.h) fills one RuleFailures per rule; setupTextModel
// gathers those of the rules that failed in a RuleReport; the program prints
// reportLines on standard error (merge-text, list-merge, the run). The log
// gets every failing record on its own line as before.

#include <cstdint>
#include <string>
#include <vector>

// A rule whose evaluations ran past the time limit this many times in one
// run is not evaluated again in that run: the records not done by then keep
// the rule's fallback (one empty string), and the run says so once.
constexpr int kMaxRuleOverruns = 3;

// One rule's failures in one run.
struct RuleFailures {
  std::string rule;                 // the rule's name
  std::int64_t records = 0;         // records the rule was to be evaluated for
  std::int64_t failedRecords = 0;   // records that got the fallback: errors, overruns, skipped
  std::int64_t firstRecord = 0;     // the first record that failed, from 1; 0 when none did
  std::string firstError;           // that record's error text
  std::int64_t overruns = 0;        // evaluations that ran past the time limit
  std::int64_t skippedRecords = 0;  // records not evaluated after kMaxRuleOverruns overruns

  bool failed() const { return failedRecords > 0; }
  // True when the rule was stopped before every record was evaluated.
  bool stopped() const { return skippedRecords > 0; }
};

// The failures of one run: one entry per rule that failed for at least one
// record, in the order the rules were evaluated. Empty when all went well.
struct RuleReport {
  std::vector<RuleFailures> rules;

  bool empty() const { return rules.empty(); }
  // Adds the rule's entry when it failed; a later entry of the same name
  // (a later rule of that name, which wins in the merge) replaces it.
  void add(RuleFailures failures);
};

// The report as lines for the user (no command prefix; the texts are shown
// as they are, so escape control bytes before printing). For each rule in
// order: when it was stopped, one line saying so, then one line with how
// many records failed and the first failure, e.g. (each one line)
//   rule "Slow" was stopped after running past its time limit 3 times;
//     37 records were not evaluated
//   rule "Slow" failed for 40 of 40 records; first, record 1: time limit
//     exceeded: the script ran longer than 2 s
std::vector<std::string> reportLines(const RuleReport& report);
