/*
 * Checks that the named column exists, then expands the table's rows by it and turns each unusable
 * copies value into a warning line.
 */
#include "CopiesOption.h"

#include <algorithm>

#include "Args.h"

namespace app {

std::string copiesProblemText(const CopiesProblem& problem) {
  return "record " + std::to_string(problem.record) + ": copies value '" +
         displayPath(problem.value) + "' is not a whole number from 0 to " +
         std::to_string(kMaxCopiesPerRecord) + "; it counts as 1";
}

std::optional<std::vector<CopiesProblem>> expandCopies(std::string_view command, MyTabData& tabData,
                                                       const std::string& column, bool quiet) {
  const auto& keys = tabData.keys();
  if (std::find(keys.begin(), keys.end(), column) == keys.end()) {
    failure(command, "the data has no column '" + displayPath(column) + "' (--copies-column)");
    return std::nullopt;
  }
  // This changes the caller's table in place, so the column check comes first: a wrong name
  // returns nullopt with the records untouched.
  std::vector<CopiesProblem> problems = expandRowsByCopiesColumn(tabData, column);
  if (!quiet)
    for (const CopiesProblem& p : problems)
      printMessage(command, "warning: " + copiesProblemText(p), "");
  return problems;
}

}  // namespace app
