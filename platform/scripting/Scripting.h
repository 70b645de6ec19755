#pragma once
// The script runner and application launcher that workbook data sources
// rely on, for Linux: resolving a bundle identifier to an application,
// opening a file with it in the background, running a script text and
// answering its result, waiting, and running the system's unzip tool.
//
// The application behind the workbook identifier ("org.brevora.workbook")
// is the workbook reader of this folder (.xlsx, .xlsm, .ods, .xls). Opening
// a workbook with it loads the workbook's directory; scripts then address
// the open workbook by its file name (the last path component; the last
// workbook opened under a name wins). The scripts it answers:
//
//   get sheet names of workbook "NAME"
//       the sheet names in workbook order
//   get cell values of workbook "NAME" sheet "SHEET"
//       one list per sheet row from row 1 to the last row the sheet holds,
//       each with the row's cells from column 1 to its last non-empty cell
//   get pictures of workbook "NAME" sheet "SHEET"
//       the sheet's pictures, see WorkbookReader.h
//
// Texts in scripts are literals in double quotes; a backslash escapes a
// quote, a backslash and the line breaks \n, \r and tab \t. Values are put
// into scripts only through scriptLiteral, so that no name can change what a
// script says. Nothing a script can say starts a program or touches a file
// other than the open workbooks.
//
// Uses libzip, pugixml and FreeXL; knows nothing of the system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scripting {

// A script's result: a list whose items are texts or lists of texts, the
// deepest nesting the reader's commands answer. Texts are stored back to
// back, so a sheet of a million cells costs its bytes and eight bytes a cell.
class ScriptList {
 public:
  std::size_t count() const { return items_.size(); }
  bool isList(std::size_t i) const { return items_[i].list; }
  // The text value of item i; a list item's is empty.
  std::string_view text(std::size_t i) const;
  // The number of texts of item i (0 for a text item).
  std::size_t countOf(std::size_t i) const { return items_[i].list ? items_[i].n : 0; }
  // Text j of list item i.
  std::string_view textOf(std::size_t i, std::size_t j) const;
  // All bytes of the texts (for size limits).
  std::size_t byteSize() const { return bytes_.size(); }

  void addText(std::string_view text);
  // Starts a list item; addToList appends texts to the last list item.
  void beginList();
  void addToList(std::string_view text);
  // Appends the empty texts to the last list item, so it holds n texts.
  void padList(std::size_t n);
  // Bytes that can be written to before commitToList (fewer copies).
  std::string& pendingBytes() { return bytes_; }
  // Ends a text whose bytes were appended to pendingBytes().
  void commitToList();

 private:
  struct Item {
    std::uint64_t first = 0;  // index of its first text in ends_
    std::uint32_t n = 0;      // number of texts (1 for a text item)
    bool list = false;
  };
  std::string bytes_;
  std::vector<std::uint64_t> ends_;  // end offset of each text in bytes_
  std::vector<Item> items_;
};

// A script's answer: a result, or an error text saying what went wrong.
struct ScriptResult {
  bool ok = false;
  ScriptList list;
  std::string error;
};

// A text as a script literal: quoted, with quotes, backslashes, line breaks
// and tabs escaped. The runner reads it back byte for byte.
std::string scriptLiteral(std::string_view text);

// Fills a script format: each "%@" is replaced by the next value as a
// literal (scriptLiteral). A "%@" without a value gives an empty literal.
std::string scriptWithValues(std::string_view format, const std::vector<std::string>& values);

// An application found for a bundle identifier.
struct Application {
  std::string bundleID;
  std::string path;  // the program that answers for it
};

// The application for a bundle identifier, or none. The workbook reader
// answers "org.brevora.workbook".
std::optional<Application> applicationForBundleID(std::string_view bundleID);

// Opens the file with the application without bringing it to the front.
// False when it cannot (no such file, not a workbook it reads, damaged),
// with the reason in why.
bool openFileWithApplication(const std::string& path, const Application& app, std::string* why);

// Runs a script text with the applications of this process and answers its
// result. An unknown command, a syntax error or a failing command answers
// ok false with the error text. Empty text is an error too.
ScriptResult runScript(std::string_view script);

// Pauses the calling thread for one second.
void pauseOneSecond();

// Runs /usr/bin/unzip with the arguments (never through a shell), standard
// input and output on /dev/null, and waits for it. Its exit status, or -1
// when it could not be started or was killed.
int runUnzip(const std::vector<std::string>& args);

// Extracts the picture files of the workbook into the folder (which must
// exist), overwriting files of the same name, with runUnzip: those under
// xl/media/ of an Office Open XML workbook, under Pictures/ of an
// OpenDocument spreadsheet; mediaFolder (when given) is set to that
// subfolder ("xl/media" or "Pictures"). The archive is checked first: any
// entry whose path climbs out (a ".." part, an absolute path, a
// backslash), a link among the picture entries, or pictures larger than
// kMaxMediaBytes in all refuses the extraction. unzip's exit status (0
// success), or -1 when refused (why says why).
int extractWorkbookMedia(const std::string& workbook, const std::string& folder, std::string* why,
                         std::string* mediaFolder = nullptr);

constexpr std::uint64_t kMaxMediaBytes = 1ull << 30;

}  // namespace scripting
