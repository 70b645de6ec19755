/*
 * Turns the data options of a command into an open project, a data source choice or a loaded
 * table, and failures into messages. A project command opens its session and builds a choice from
 * the same arguments; the outcome of applying that choice then comes to acceptDataSource, together
 * with the choice and the holder, to be accepted or explained. loadTabData works without a session
 * and reports through msgBox, not through failure.
 */
#include "LayoutData.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "Args.h"
#include "host/Adapter.h"
#include "meta/Metadata.h"
#include "support/Localization.h"

namespace app {

std::unique_ptr<HostSession> openLayoutToMerge(const char* command, const Args& args,
                                               const std::optional<std::string>& pdfStyle) {
  // Checked before the project is opened, so a bad data path ends the command without loading
  // anything. The later refusals return null too, and the session is then released by its
  // unique_ptr.
  if (auto data = args.value("data")) {
    if (std::string problem = inputFileProblem(*data); !problem.empty()) {
      failure(command, problem);
      return nullptr;
    }
  }
  auto session = HostSession::open(args.positional()[0], command);
  if (!session) return nullptr;
  session->answerQuestions(args.has("yes"));
  if (modeForDoc(session->doc()) != 0) {
    failure(command, "the layout takes its data per text box; use 'brevora list-merge'");
    return nullptr;
  }
  if (pdfStyle && !getOutputStyleRef(*pdfStyle)) {
    failure(command, "no PDF output style '" + displayPath(*pdfStyle) + "' (see 'brevora styles')");
    return nullptr;
  }
  return session;
}

// An unknown encoding name ends up as no encoding here, just like an absent one. A command has to
// ask encodingOptionProblem first if the user is to hear of it.
DataSourceChoice dataSourceChoice(const Args& args) {
  DataSourceChoice choice;
  if (auto data = args.value("data")) choice.file = absolutePath(*data);
  choice.sheet = args.value("sheet");
  choice.encoding = encodingOption(args);
  return choice;
}

std::string encodingOptionProblem(const Args& args) {
  const std::optional<std::string> name = args.value("encoding");
  if (!name || encodingForName(*name)) return {};
  return "unknown encoding '" + displayPath(*name) + "' (known: " + encodingNames() + ")";
}

std::optional<TextEncoding> encodingOption(const Args& args) {
  const std::optional<std::string> name = args.value("encoding");
  return name ? encodingForName(*name) : std::nullopt;
}

// The choice supplies only the sheet name for a message; the table kind and the list of sheets
// come from the table the holder has.
bool acceptDataSource(const char* command, const DataSourceResult& result,
                      const DataSourceChoice& choice, DataSourceHolder& holder) {
  const std::string shown = displayPath(result.path);
  switch (result.problem) {
    case DataSourceProblem::kNone:
      return true;
    case DataSourceProblem::kRefused:
      return false;
    case DataSourceProblem::kNoDataFile:
      failure(command, "--sheet needs a data file (--data FILE or the layout's own)");
      return false;
    case DataSourceProblem::kNotAWorkbook:
      // With no table in the holder, the wording for delimited text is used.
      if (const MyTabData* table = holder.table();
          table && table->kind() == DataSourceKind::kPostgreSQL)
        failure(command,
                shown + ": --sheet is for workbooks and SQLite files; a query file has none");
      else
        failure(command, shown + ": --sheet is for workbooks; this file is read as delimited text");
      return false;
    case DataSourceProblem::kNotText:
      // An empty path means there was no data file at all, which needs different words from a file
      // of the wrong kind.
      failure(command,
              result.path.empty()
                  ? std::string("--encoding needs a data file (--data FILE or the layout's own)")
                  : shown +
                        ": --encoding is for delimited text; this file is a workbook or "
                        "a database");
      return false;
    case DataSourceProblem::kNoSuchSheet: {
      std::string names;
      if (const MyTabData* table = holder.table(); table && table->sheets())
        for (const std::string& s : *table->sheets()) names += (names.empty() ? "" : ", ") + s;
      failure(command, shown + " has no sheet \"" + displayPath(choice.sheet.value_or("")) +
                           "\" (its sheets: " + displayPath(names) + ")");
      return false;
    }
  }
  // Reached only by a value without a case above, which counts as refused.
  return false;
}

std::unique_ptr<MyTabData> loadTabData(const std::string& path) {
  // A folder or a file that cannot be read: say why rather than only that
  // no records came (a missing file the loader reports itself).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (std::string why = inputFileProblem(path); !why.empty()) {
      // The reason is set just for this one message and cleared straight after, so that a later
      // message does not show it as its detail.
      setMsg2Text(why);
      msgBox("invalidDataErr");
      setMsg2Text(std::nullopt);
      return nullptr;
    }
  }
  // A table that loads but has no rows is treated like a failed load, so callers get either null
  // or at least one record.
  std::unique_ptr<MyTabData> data = loadDataSource(path, std::nullopt);
  if (!data || data->numberOfRows() == 0) {
    msgBox("invalidDataErr");
    return nullptr;
  }
  return data;
}

// Works on the text of the path and the current folder, so the file need not exist:
// "data/../a.csv" in /work becomes "/work/a.csv". On an error the path comes back unchanged.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

}  // namespace app
