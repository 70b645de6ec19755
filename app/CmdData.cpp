// brevora data show: reads a data file the way the palette does and prints
// what the merge would see: the separator, the keys and the records.
// brevora data sheets: the sheet names of a workbook.

#include <fcntl.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Json.h"
#include "base/Utf.h"
#include "data/MyTabData.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "support/Strings.h"

namespace app {

namespace {

// Splits the data command into its subcommands and carries out show and sheets on top of
// MyTabData. Both handlers settle their options first, load the file, and then decide from the
// table's kind, sheets and record count what to print and which exit code to give. A message the
// loader shows passes through a MessageCounter, so the handlers can tell whether the user has
// already been told the cause. Results go to stdout through Out, which must be destroyed before
// its last piece is written.
constexpr const char* kUsage =
    "usage: brevora data show [--json | --count] [--sheet NAME] [--encoding NAME] FILE\n"
    "       brevora data sheets [--json] FILE\n"
    "\n"
    "show reads FILE as the palette loads a data source (delimited text: tab,\n"
    "comma or semicolon separated; UTF-8, UTF-16, Windows-1252 or Mac OS Roman;\n"
    "or a workbook: .xlsx, .xlsm, .ods, .xls; or a database: a SQLite file .sqlite,\n"
    ".sqlite3, .db, whose tables and views are its sheets, or a PostgreSQL query\n"
    "file .sql, \"-- connect: CONNINFO\" on its first line and one query after it)\n"
    "and prints the separator and the text encoding it chose (the source kind and\n"
    "sheet for a workbook or a database, the server and database for PostgreSQL),\n"
    "the column names and every record as a table. Pictures placed on an .xlsx or\n"
    ".ods sheet, and pictures held as blobs in a database, are unpacked\n"
    "and their paths added to the records of the rows they sit in; they lie in\n"
    "the command's private temporary folder, which goes when it ends.\n"
    "sheets prints the sheet names of a workbook, one a line.\n"
    "Line breaks inside values show as \u21b5; values wider than 60 columns are\n"
    "shortened with \u2026 (use --json for the full values).\n"
    "\n"
    "  --sheet NAME  read that sheet of a workbook, or that table or view of a\n"
    "                SQLite file (default: the first)\n"
    "  --encoding NAME  read a delimited file in that encoding, not the guessed\n"
    "                one: UTF-8, UTF-16LE, UTF-16BE, Windows-1252, Mac OS Roman,\n"
    "                ISO-8859-1\n"
    "  --json    print one JSON object: {\"path\", \"separator\", \"encoding\", \"sheet\",\n"
    "            \"sheets\", \"keys\", \"rows\", \"numColsMismatch\"}; rows are the\n"
    "            records as name-to-text maps (a workbook's pictures under their\n"
    "            names, as paths); encoding is null when the file was not read as\n"
    "            text, sheet and sheets are null when it is no workbook or\n"
    "            SQLite file; then \"kind\" (text, workbook, sqlite, postgresql),\n"
    "            \"server\" and \"database\" (null but for PostgreSQL)\n"
    "            (data sheets --json: {\"path\", \"sheets\"})\n"
    "  --count   print only the number of records\n";

// Both texts go to printHelp beside kUsage, from the two handlers and from cmdData, so their
// wording has to hold for show and sheets alike.
constexpr const char* kOk = "records were read";
constexpr const char* kFailed = "the file is missing, unreadable, a folder or without records";

// Counted in display columns, not bytes or code points, and it includes the ellipsis of a
// shortened value.
constexpr std::size_t kMaxCellWidth = 60;

// Output buffered in large pieces: a table may hold a million records.
class Out {
 public:
  // Hands over what is left below the threshold. A function that prints through a local Out
  // therefore has its whole text in stdio once it returns.
  ~Out() { flush(); }
  void put(std::string_view s) {
    buf_.append(s);
    // The size is tested after appending, so a piece goes out whole even when it is longer than
    // 65536 bytes.
    if (buf_.size() >= (1u << 16)) flush();
  }
  // Leaves the threshold alone; a single character waits for the next string or for the
  // destructor.
  void put(char c) { buf_ += c; }
  void flush() {
    if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), stdout);
    buf_.clear();
  }

 private:
  std::string buf_;
};

// The next code point of UTF-8 text; an invalid byte gives U+FFFD.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  // The index is passed by reference and moved on by the decoder. The loops in cellText have no
  // increment of their own and depend on that.
  const char32_t cp = base::decodeUTF8(s, i);
  return cp == base::kInvalidCodePoint ? base::kReplacementCharacter : cp;
}

// A character as a table cell shows it: line breaks and tabs as arrows,
// other control characters as U+FFFD. Sets its display width.
char32_t visible(char32_t cp, std::size_t& width) {
  // Characters are mapped one at a time, so a CR LF pair shows as two arrows.
  if (cp == '\r' || cp == '\n')
    cp = 0x21B5;  // ↵
  else if (cp == '\t')
    cp = 0x21E5;  // ⇥
  else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
    cp = 0xFFFD;
  // Printable ASCII skips the library call. For the rest wcwidth answers by the LC_CTYPE locale,
  // which cmdDataShow must have set beforehand.
  int w = cp < 0x7F ? 1 : ::wcwidth(static_cast<wchar_t>(cp));
  // wcwidth gives -1 for a character it deems unprintable; one column is assumed then, as the sum
  // in cellText is unsigned. Combining marks keep their width of 0.
  width = w < 0 ? 1 : static_cast<std::size_t>(w);
  return cp;
}

// A value as one table cell, cut with an ellipsis when wider than the
// maximal width. Returns the cell's display width.
std::size_t cellText(std::string_view value, std::string& out) {
  // Works in two passes: the first measures, the second writes, because whether room for the
  // ellipsis is needed is known only after measuring. The buffer is the caller's and is emptied
  // first, so it can be reused from cell to cell.
  out.clear();
  std::size_t total = 0, w = 0;
  // Measuring stops as soon as the sum passes the maximum, so a very long value costs no more than
  // its visible beginning.
  for (std::size_t i = 0; i < value.size() && total <= kMaxCellWidth;) {
    visible(nextCodePoint(value, i), w);
    total += w;
  }
  // One column is kept back for the ellipsis when the value is too wide. 60 letters stay whole; 70
  // letters stop the measuring at 61, give a limit of 59, and come out as 59 letters plus the
  // ellipsis, 60 columns.
  std::size_t limit = total <= kMaxCellWidth ? kMaxCellWidth : kMaxCellWidth - 1;
  std::size_t width = 0;
  for (std::size_t i = 0; i < value.size();) {
    char32_t cp = visible(nextCodePoint(value, i), w);
    // A double-width character is not split: at width 58 with a limit of 59 it would reach 60, so
    // the cell ends there and is 59 columns wide with its ellipsis. Callers must pad by the
    // returned width, not by the maximum.
    if (width + w > limit) break;
    appendUTF8(out, cp);
    width += w;
  }
  if (total > kMaxCellWidth) {
    out += "\u2026";
    ++width;
  }
  return width;
}

void putJSONString(Out& out, std::string_view s) {
  std::string buf;
  appendJsonString(buf, base::utf8Lossy(s));
  out.put(buf);
}

// The source kind as data show prints it.
const char* kindName(DataSourceKind kind) {
  // There is no default label, so a compiler can warn when a new kind is added; the return after
  // the switch serves values outside the enumeration.
  switch (kind) {
    case DataSourceKind::kText:
      return "text";
    case DataSourceKind::kWorkbook:
      return "workbook";
    case DataSourceKind::kSQLite:
      return "sqlite";
    case DataSourceKind::kPostgreSQL:
      return "postgresql";
  }
  return "text";
}

// Keeps an absent value apart from an empty one: the first prints as null, the second as a pair of
// quotes.
void putOptionalJSON(Out& out, const std::optional<std::string>& s) {
  if (s)
    putJSONString(out, *s);
  else
    out.put("null");
}

// The mismatch comes in as a parameter because cmdDataShow has already cleared the table's own
// flag by the time this runs.
void printJSON(const MyTabData& t, const std::string& path, bool mismatch) {
  Out out;
  out.put("{\"path\": ");
  putJSONString(out, path);
  out.put(", \"separator\": ");
  putJSONString(out, t.separator());
  out.put(", \"encoding\": ");
  if (t.encoding())
    putJSONString(out, encodingName(*t.encoding()));
  else
    out.put("null");
  out.put(", \"sheet\": ");
  // Both conditions are needed: a sheet name is printed only along with a list of sheets.
  if (t.sheets() && t.sheet())
    putJSONString(out, *t.sheet());
  else
    out.put("null");
  out.put(", \"sheets\": ");
  if (t.sheets()) {
    out.put("[");
    for (std::size_t i = 0; i < t.sheets()->size(); ++i) {
      if (i) out.put(", ");
      putJSONString(out, (*t.sheets())[i]);
    }
    out.put("]");
  } else {
    out.put("null");
  }
  out.put(", \"keys\": [");
  for (std::size_t i = 0; i < t.keys().size(); ++i) {
    if (i) out.put(", ");
    putJSONString(out, t.keys()[i]);
  }
  out.put("], \"rows\": [");
  // Each record starts on a line of its own, with the comma placed before every record but the
  // first. The flag also tells the end whether any record was written, so an empty table closes as
  // [] on one line.
  bool firstRow = true;
  for (const auto& row : t.rows()) {
    out.put(firstRow ? "\n{" : ",\n{");
    firstRow = false;
    bool first = true;
    // Walks the entries the record itself holds, whereas printTable looks up the table's keys in
    // each record.
    row.forEachEntry([&](std::string_view k, std::string_view v) {
      if (!first) out.put(", ");
      first = false;
      putJSONString(out, k);
      out.put(": ");
      putJSONString(out, v);
    });
    out.put('}');
  }
  out.put(firstRow ? "]" : "\n]");
  out.put(", \"numColsMismatch\": ");
  out.put(mismatch ? "true" : "false");
  out.put(", \"kind\": ");
  putJSONString(out, kindName(t.kind()));
  out.put(", \"server\": ");
  putOptionalJSON(out, t.server());
  out.put(", \"database\": ");
  putOptionalJSON(out, t.database());
  out.put("}\n");
}

std::string separatorName(const std::string& sep) {
  // A tab would be invisible in the heading; other separators print as they are.
  if (sep == "\t") return "tab";
  return sep;
}

void printTable(const MyTabData& t) {
  Out out;
  // Each later heading begins with its own line break, so optional ones can drop out without
  // leaving gaps. The two breaks after the last one end its line and add the blank line before the
  // table.
  if (t.kind() == DataSourceKind::kText) {
    out.put("separator: ");
    out.put(separatorName(t.separator()));
  } else {
    out.put("source: ");
    out.put(kindName(t.kind()));
  }
  if (t.server()) {
    out.put("\nserver: ");
    out.put(*t.server());
  }
  if (t.database()) {
    out.put("\ndatabase: ");
    out.put(*t.database());
  }
  if (t.encoding()) {
    out.put("\nencoding: ");
    out.put(encodingName(*t.encoding()));
  }
  if (t.sheets() && t.sheet()) {
    out.put(t.kind() == DataSourceKind::kSQLite ? "\ntable: " : "\nsheet: ");
    out.put(*t.sheet());
  }
  out.put("\n\n");
  // Shared by the early return for a table without keys and by the normal end.
  auto putCount = [&] {
    out.put(std::to_string(t.numberOfRows()));
    out.put(t.numberOfRows() == 1 ? " record\n" : " records\n");
  };
  const auto& keys = t.keys();
  if (keys.empty()) {
    // Records without a named column: nothing to show but how many.
    putCount();
    return;
  }
  // Column widths come from a first pass over the header and all records, using the same cellText
  // that later prints them. Its cut keeps each width at 60 or below.
  std::vector<std::size_t> widths(keys.size(), 0);
  std::string cell;
  for (std::size_t k = 0; k < keys.size(); ++k) widths[k] = cellText(keys[k], cell);
  for (const auto& row : t.rows())
    for (std::size_t k = 0; k < keys.size(); ++k)
      widths[k] = std::max(widths[k], cellText(row.stringForKey(keys[k]), cell));
  // Prints one line, header or record, with valueOf supplying the text of column k. Spaces at the
  // end are trimmed, which also removes the padding before empty last cells.
  auto putLine = [&](auto valueOf) {
    std::string line;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      std::size_t w = cellText(valueOf(k), cell);
      line += cell;
      // Pads by display width, since the UTF-8 byte count can differ from it. With a column of 8
      // and a cell of 5 this adds 5 spaces, 3 to fill and 2 between columns. The unsigned
      // subtraction cannot wrap, because widths[k] is the maximum over these same cells.
      if (k + 1 < keys.size()) line.append(widths[k] - w + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    out.put(line);
  };
  putLine([&](std::size_t k) { return std::string_view(keys[k]); });
  std::string rule;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t i = 0; i < widths[k]; ++i) rule += "\u2500";
    if (k + 1 < keys.size()) rule += "  ";
  }
  out.put(rule);
  out.put('\n');
  for (const auto& row : t.rows())
    putLine([&](std::size_t k) { return row.stringForKey(keys[k]); });
  out.put('\n');
  putCount();
}

// Why a path that exists cannot be read as a file; empty when it can.
std::string unreadableReason(const std::string& path) {
  // Must come before the open, because opening a folder read-only succeeds and would make it look
  // readable.
  if (pathIsFolder(path)) return "is a folder";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
  // errno is turned into text at once, before another call can change it.
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return {};
}

// Counts the messages shown while it lives, passing them on.
class MessageCounter {
 public:
  MessageCounter() {
    // The sink captures this, so the counter has to stay at one address while installed.
    // Installing hands back the earlier sink, which the destructor restores; counters and other
    // sink holders must therefore end in the reverse order of their creation.
    previous_ = setMessageSink([this](const Alert& alert) {
      ++count_;
      // Without an earlier sink the message is still counted and gets the default answer.
      return previous_ ? previous_(alert) : kAlertDefault;
    });
  }
  ~MessageCounter() { setMessageSink(previous_); }
  // A copy would restore the earlier sink a second time, while the installed one went on counting
  // in the original.
  MessageCounter(const MessageCounter&) = delete;
  MessageCounter& operator=(const MessageCounter&) = delete;
  int count() const { return count_; }

 private:
  MessageSink previous_;
  int count_ = 0;
};

std::string joinedSheets(const std::vector<std::string>& sheets) {
  std::string all;
  for (const auto& s : sheets) {
    if (!all.empty()) all += ", ";
    all += "\"" + s + "\"";
  }
  return all;
}

int cmdDataShow(int argc, char** argv) {
  constexpr const char* kName = "data show";
  Args args(argc, argv, {"json", "count"});
  if (args.helpWanted()) return printHelp(kUsage, kOk, kFailed);
  // Exactly one positional argument is accepted, which is what makes front() valid further down.
  if (auto why = args.problem({"json", "count", "sheet", "encoding"}, 1, 1); !why.empty())
    return usageError(kName, why);
  // Left empty, it lets the loader guess the encoding.
  std::optional<TextEncoding> encoding;
  if (auto name = args.value("encoding")) {
    encoding = encodingForName(*name);
    if (!encoding)
      return usageError(kName, "unknown encoding '" + *name + "' (known: " + encodingNames() + ")");
  }
  if (args.has("json") && args.has("count"))
    return usageError(kName, "give --json or --count, not both");
  MessagePrinter messages(kName);
  // A program starts in the "C" locale, where wcwidth would not know wide or combining characters
  // and the columns would drift.
  std::setlocale(LC_CTYPE, "C.UTF-8");  // display widths of characters
  if (!hasStringTable()) setupStrings(kLanguageFromSystem);

  const std::string& path = args.positional().front();
  // Created before the load, so that the loader's messages are counted.
  MessageCounter shown;
  // The palette's loader: a mismatch is reported, the table used all the same.
  auto table = MyTabData::tabDataWithFile(path, std::nullopt, encoding);
  // Can be tested only now, as the kind is known after loading. A path that is no file falls
  // through to the checks below, which name the real cause.
  if (encoding && table->kind() != DataSourceKind::kText && pathIsFile(path))
    return failure(
        kName, path + ": --encoding is for delimited text; this file is a database or a workbook");
  if (auto sheet = args.value("sheet")) {
    // As the sheet pop-up does: another sheet of the loaded workbook.
    if (!table->sheets()) {
      // When the loader has already shown a message, a second one about sheets would hide the
      // cause.
      if (shown.count() == 0 && pathIsFile(path))
        return failure(kName, table->kind() == DataSourceKind::kPostgreSQL
                                  ? path +
                                        ": --sheet is for workbooks and SQLite files; a query "
                                        "file has none"
                                  : path +
                                        ": --sheet is for workbooks; this file is read as "
                                        "delimited text");
      return kExitFailed;
    }
    const auto& sheets = *table->sheets();
    if (std::find(sheets.begin(), sheets.end(), *sheet) == sheets.end()) {
      return failure(kName, path + " has no sheet \"" + *sheet +
                                "\" (its sheets: " + joinedSheets(sheets) + ")");
    }
    // The sheet already loaded is not read again. An empty current sheet compares as different
    // from the name and leads to a reload.
    if (*sheet != table->sheet()) table->reloadWithSheet(*sheet);
  }
  // Read after a possible reload, so that it describes the sheet being printed, and kept in a
  // local because the flag is cleared next.
  bool mismatch = table->numColsMismatch();
  if (mismatch) {
    table->setNumColsMismatch(false);
    msgBox("numColsMismatch", table->numberOfRows());
  }
  if (!pathExists(path)) {
    // The loader said "pathNotFoundErr", except for an empty path, which the
    // palette passes over in silence; on the command line it is a missing file.
    if (path.empty()) msgBox("pathNotFoundErr");
    return kExitFailed;
  }
  // Reached only for a path that exists, so the answer here is about a folder or a refused open.
  std::string reason = unreadableReason(path);
  if (!reason.empty()) {
    setMsg2Text(path + ": " + reason);
    msgBox("invalidDataErr");
    return kExitFailed;
  }
  if (table->numberOfRows() == 0 && shown.count() > 0) {
    // The loader's own message (a damaged, refused or unsupported workbook) said why.
    return kExitFailed;
  }
  // With no records, --json still prints its object and --count prints 0, while the table is left
  // out; the message and the failing exit code follow in all three cases.
  if (args.has("json"))
    printJSON(*table, path, mismatch);
  else if (args.has("count"))
    std::printf("%lld\n", static_cast<long long>(table->numberOfRows()));
  else if (table->numberOfRows() > 0)
    printTable(*table);
  // Pushes the result out before the message that may follow. The Out objects are gone by now, so
  // nothing is left in their buffers.
  std::fflush(stdout);
  if (table->numberOfRows() == 0) {
    setMsg2Text(table->sheets()
                    ? path + ": the sheet \"" + table->sheet().value_or("") + "\" holds no records"
                    : path);
    msgBox("invalidDataErr");
    return kExitFailed;
  }
  return kExitOk;
}

int cmdDataSheets(int argc, char** argv) {
  constexpr const char* kName = "data sheets";
  Args args(argc, argv, {"json"});
  if (args.helpWanted()) return printHelp(kUsage, kOk, kFailed);
  if (auto why = args.problem({"json"}, 1, 1); !why.empty()) return usageError(kName, why);
  MessagePrinter messages(kName);
  if (!hasStringTable()) setupStrings(kLanguageFromSystem);
  const std::string& path = args.positional().front();
  // Tested before the load, so a file that cannot be used is reported once, here.
  if (std::string why = inputFileProblem(path); !why.empty()) {
    return failure(kName, why);
  }
  MessageCounter shown;
  auto table = MyTabData::tabDataWithFile(path, std::nullopt);
  if (!table->sheets()) {
    // Blames the kind of file only if the loader stayed silent; otherwise its own message stands.
    if (shown.count() == 0)
      return failure(kName, path + " is not a workbook (it is read as delimited text)");
    return kExitFailed;
  }
  // Declared outside the branches and flushed when the function returns.
  Out out;
  if (args.has("json")) {
    out.put("{\"path\": ");
    putJSONString(out, path);
    out.put(", \"sheets\": [");
    for (std::size_t i = 0; i < table->sheets()->size(); ++i) {
      if (i) out.put(", ");
      putJSONString(out, (*table->sheets())[i]);
    }
    out.put("]}\n");
  } else {
    for (const auto& s : *table->sheets()) {
      out.put(s);
      out.put('\n');
    }
  }
  return kExitOk;
}

}  // namespace

int cmdData(int argc, char** argv) {
  if (argc < 1) return usageError("data", "missing subcommand (show, sheets, use, paste)");
  // argv starts at the subcommand here, not at a program name. The handlers get the arguments
  // after it, with argc lowered to match.
  std::string sub = argv[0];
  if (sub == "--help" || sub == "-h" || sub == "help") return printHelp(kUsage, kOk, kFailed);
  if (sub == "show") return cmdDataShow(argc - 1, argv + 1);
  if (sub == "sheets") return cmdDataSheets(argc - 1, argv + 1);
  if (sub == "use") return cmdDataUse(argc - 1, argv + 1);
  if (sub == "paste") return cmdDataPaste(argc - 1, argv + 1);
  return usageError("data", "unknown subcommand '" + displayPath(sub) + "'");
}

}  // namespace app
