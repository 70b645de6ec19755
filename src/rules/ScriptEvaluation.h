#pragma once
// Script rules: a JavaScript function body evaluated for one record.
//
// The record is substituted into the body verbatim (for each of its columns
// in the record's own order, every "$" followed by the column's name becomes
// the column's value, each replacement working on the result of the
// previous ones), the text "var NAME = function() {BODY}" is evaluated, and
// the global NAME is called with no arguments. What it returns becomes the
// result: an array of exactly two entries gives two strings (the value and a
// character style name; a string entry as it is, a number as its text,
// anything else the empty string); any other value gives one string, its
// JavaScript string conversion ("undefined" for a function that returns
// nothing). The fallback result, used whenever the evaluation fails, is one
// empty string.
//
// Every evaluation starts from a pristine engine (nothing one leaves behind
// reaches the next) and runs under the limits of ScriptLimits.h; a script
// that exceeds one fails with a text naming the limit. Evaluations run in the
// process-wide JavaScript engine (js/JsEngine.h). Errors are texts, never
// exceptions.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/RowMapping.h"
#include "js/JsResult.h"
#include "rules/RuleReport.h"

class MyTabData;
class Rule;

// One rule value: one string, or the value and a character style name.
using RuleResult = std::vector<std::string>;

// The body with the record substituted (step one above).
std::string substituteRecord(std::string_view body, const RowMapping& record);

// The script evaluated for a rule: "var NAME = function() {BODY}".
std::string scriptForRule(std::string_view name, std::string_view substitutedBody);

// The result for one record. On failure answers the fallback and sets error
// to the text of the last exception (or the engine's failure); error is left
// untouched otherwise.
RuleResult stringsWithJavascript(std::string_view body, const RowMapping& record,
                                 std::string_view name, std::optional<std::string>& error);

// The same for many records at once, evaluated in parallel; one result per
// record, in order. A null record counts as a record without values. When
// errors is given it gets one entry per record: the error text, or none.
std::vector<RuleResult> stringsWithJavascript(std::string_view body,
                                              std::span<const RowMapping* const> records,
                                              std::string_view name,
                                              std::vector<std::optional<std::string>>* errors,
                                              const js::JsLimits& limits);

// A table rule's value for one record: the record's value in the column
// contentOf translated by the table (or passed through when the table has no
// entry for it); one empty string when the record has no such column.
RuleResult tableValueForRecord(const Rule& rule, const RowMapping* record);

// The rule's value for every record of the table, in record order: what a
// merge stores for the rule. A script error is written to the log ("rule
// NAME, record N: TEXT", N counted from 1) and that record gets the fallback.
// After kMaxRuleOverruns evaluations ran past the time limit the records not
// done yet are not evaluated (they get the fallback; the log says so once).
// When failures is given it gets the rule's account (RuleReport.h).
std::vector<RuleResult> valuesForRule(const Rule& rule, const MyTabData& tabData,
                                      RuleFailures* failures = nullptr);
// The same with explicit limits (tests, benchmarks); their maxOverruns is
// replaced by kMaxRuleOverruns.
std::vector<RuleResult> valuesForRule(const Rule& rule, const MyTabData& tabData,
                                      const js::JsLimits& limits, RuleFailures* failures = nullptr);

// The sample record of the rule editor's test: the text split at every
// comma, each piece trimmed of spaces and tabs at both ends; a piece without
// "=" names a column with an empty value, otherwise the text before the
// first "=" names the column and the text up to a second "=" (or the end) is
// its value. Pieces with an empty name are skipped (a trailing comma would
// otherwise make every "$" a reference). A later piece of the same name wins.
RowMapping sampleRecord(std::string_view text);

// False when the name cannot be the name of the generated function, so a
// script rule of that name always fails: empty, starting with a digit,
// holding an ASCII character that no identifier holds (space, punctuation),
// or a reserved word. Characters outside ASCII are not judged.
bool isScriptFunctionName(std::string_view name);

// The limits scripts run under now (the preferences' values; see
// ScriptLimits.h).
js::JsLimits currentScriptLimits();
