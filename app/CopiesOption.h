#pragma once
// --copies-column COLUMN of the commands that merge a whole layout: the
// data's records expanded by the column before the run reads them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/MyTabData.h"
#include "merge/CopiesColumn.h"

namespace app {

// Expands the records of the table by the column. Without `quiet`, prints
// "brevora COMMAND: warning: record N: copies value 'V' is not a whole
// number from 0 to 1000; it counts as 1" for each such record. None after a
// message when the data has no such column.
std::optional<std::vector<CopiesProblem>> expandCopies(std::string_view command, MyTabData& tabData,
                                                       const std::string& column, bool quiet);

// The text of the warning above, without the prefix.
std::string copiesProblemText(const CopiesProblem& problem);

}  // namespace app
