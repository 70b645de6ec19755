#pragma once
// The data file of a layout for the commands that merge it: the options
// --data and --sheet turned into the choice useDataSource (plugin/
// DataSource.h) makes, and what it answers put into the command's words.

#include <memory>
#include <optional>
#include <string>

#include "Args.h"
#include "HostSession.h"
#include "data/MyTabData.h"
#include "plugin/DataSource.h"

namespace app {

// Opens the project for a command that merges its whole layout (run, check)
// and answers its questions as --yes says. Refused with the command's
// message: a --data file that cannot be read, a layout that takes its data
// per text box, a PDF style the project does not have. Null after a message.
std::unique_ptr<HostSession> openLayoutToMerge(const char* command, const Args& args,
                                               const std::optional<std::string>& pdfStyle);

// --data (made absolute here, at the command's door), --sheet and
// --encoding.
DataSourceChoice dataSourceChoice(const Args& args);

// The usage fault of --encoding NAME: a name that is not known (the
// message lists the known ones); empty when it is absent or known.
std::string encodingOptionProblem(const Args& args);
// The encoding --encoding names; none when absent or unknown.
std::optional<TextEncoding> encodingOption(const Args& args);

// useDataSource with the command's messages: a refused choice (its message
// was shown), --sheet without a data file, for a file that is no workbook or
// a sheet the workbook lacks, --encoding for a file that is no delimited
// text. False after the message.
bool acceptDataSource(const char* command, const DataSourceResult& result,
                      const DataSourceChoice& choice, DataSourceHolder& holder);

// Loads a data file that belongs to no layout (merge-text) as the palette's
// loader does: a column-count mismatch is reported (numColsMismatch) and
// the table used all the same. Null after a message ("invalidDataErr", with
// the reason as its detail line when the file is there but cannot be read)
// when the file gives no records.
std::unique_ptr<MyTabData> loadTabData(const std::string& path);

// An absolute form of a path given on the command line.
std::string absolutePath(const std::string& path);

}  // namespace app
