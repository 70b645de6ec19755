// The host's own output commands: brevora export (PDF through an output
// style), preview (a page drawn as the screen shows it, to PNG), print
// (PostScript) and styles (the output styles a project brings). None of
// them merges: they output the project as it is, as the host's menu
// commands would.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Json.h"
#include "LayoutData.h"
#include "OutputProblems.h"
#include "Palette.h"
#include "PreviewRecord.h"
#include "base/AtomicFile.h"
#include "merge/PageOutput.h"
#include "merge/RunInputs.h"
#include "meta/Metadata.h"
#include "support/Paths.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace app {

// Built once, on the first call, and kept for the life of the process, so the returned reference
// stays valid; the other three spec functions here work the same way. The table feeds both sides
// of the command: Args parses and checks with it, and printHelp() prints from it. That an output
// file must be given is not in the table, so cmdExport() checks it after args.problem().
const CommandSpec& exportSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "export";
    s.synopsis = "PROJECT [--pdf-style NAME] -o OUT.pdf";
    s.description =
        "Exports the project's first layout as PDF through a PDF output style, as the\n"
        "host's own PDF export does: every page once, boxes that suppress printout\n"
        "left out, pages that print nothing skipped when the style's PageOptions say\n"
        "IncludeBlankPages 0. Fonts are embedded as subsets; the file is written\n"
        "atomically. Nothing is merged.\n";
    // Entries are filled by position: name, value name, help text, kind of value, lower and upper
    // bound, one more field, then the short letter. The two zeros and the nullptr stand there to
    // reach the 'o' of -o.
    s.options = {
        {"pdf-style", "NAME", "the PDF output style (default \"Default\"; see brevora styles)",
         ValueKind::kOutputStyle},
        {"output", "FILE",
         "the PDF file to write (- for standard output); it must not be the project",
         ValueKind::kPdf, 0, 0, nullptr, 'o'},
    };
    s.positional = ValueKind::kProject;
    // Exactly one PROJECT: once args.problem() has nothing to report, cmdExport() takes
    // positional()[0] without a size check of its own.
    s.minPositional = s.maxPositional = 1;
    s.ok = "the PDF file was written";
    s.failed =
        "the project is missing or unreadable, the style unknown, or the file\n"
        "     could not be written";
    return s;
  }();
  return spec;
}

// One table serves two forms, PNG and PDF, so it lists options that exclude each other. The table
// does not express those exclusions; cmdPreview() tests them one by one and answers with a usage
// error. A new option that suits only one form needs its own test there.
const CommandSpec& previewSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "preview";
    s.synopsis =
        "PROJECT [--page N] [--zoom Z] [--record N [--data FILE]]\n"
        "[--labels | --no-labels] --png OUT.png\n"
        "brevora preview PROJECT [--record N [--data FILE]] [--pdf-style NAME]\n"
        "--pdf OUT.pdf";
    s.description =
        "Draws one page of the project's first layout as the screen shows it (boxes\n"
        "that suppress printout included) and writes it as a PNG image. At zoom 1 a\n"
        "point is a pixel (72 dpi). With --pdf, writes one copy of the layout, every\n"
        "page, as PDF through the run's PDF export instead (boxes that suppress\n"
        "printout left out), atomically. Boxes with overset text or a picture that\n"
        "is missing or cannot be drawn are named on standard error.\n";
    // The bounds of page and record stand in the table. The zoom is plain text because it may end
    // in a percent sign, so cmdPreview() parses it and checks its range. A null value name, as for
    // labels, marks an option that takes no value.
    s.options = {
        {"page", "N", "the page, from 1 (default 1)", ValueKind::kNumber, 1, kMaxPageNumber},
        {"zoom", "Z", "the view scale: a factor (2) or a percentage (200%); default 1",
         ValueKind::kText},
        {"png", "FILE", "the PNG file to write (- for standard output); -o FILE too",
         ValueKind::kFile},
        {"output", "FILE", "the same as --png", ValueKind::kFile, 0, 0, nullptr, 'o'},
        {"pdf", "FILE", "the PDF file to write (- for standard output)", ValueKind::kPdf},
        {"pdf-style", "NAME",
         "with --pdf: the PDF output style (default: the one the layout's run uses, else "
         "\"Default\")",
         ValueKind::kOutputStyle},
        {"record", "N",
         "the page as it prints for the copy of a run that shows record N (from 1): the "
         "numbered boxes filled as the run fills them, boxes that suppress printout left out",
         ValueKind::kNumber, 1, kMaxRecordNumber},
        {"data", "FILE", "with --record: the data file (default the layout's own)",
         ValueKind::kDataFile},
        {"encoding", "NAME",
         "with --record: read a delimited data file in that encoding (UTF-8, UTF-16LE, "
         "UTF-16BE, Windows-1252, Mac OS Roman, ISO-8859-1), not the guessed one",
         ValueKind::kText},
        {"labels", nullptr,
         "draw the palette's labels: each numbered box's column and frame number in red "
         "(default, except with --record and --pdf)"},
        {"no-labels", nullptr, "draw the page without them"},
    };
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the PNG image or the PDF was written";
    s.failed =
        "the project is missing or unreadable, the page does not exist, the\n"
        "     image would be too large, or the file could not be written";
    return s;
  }();
  return spec;
}

const CommandSpec& printSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "print";
    s.synopsis = "PROJECT -o OUT.ps";
    s.description =
        "Prints the project's first layout to a PostScript file: every page, boxes\n"
        "that suppress printout left out. The file is written atomically.\n";
    s.options = {{"output", "FILE", "the PostScript file to write (- for standard output)",
                  ValueKind::kFile, 0, 0, nullptr, 'o'}};
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the PostScript file was written";
    s.failed = "the project is missing or unreadable, or the file could not be written";
    return s;
  }();
  return spec;
}

// The one command of the four here that writes no file: it has no output option, and cmdStyles()
// needs no comparison of an output with the inputs.
const CommandSpec& stylesSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "styles";
    s.synopsis = "PROJECT [--json]";
    s.description =
        "Lists the output styles the host has once the project is open: the host's\n"
        "own and those the project file brings. A PDF style shows its\n"
        "IncludeBlankPages option.\n";
    s.options = {{"json", nullptr, "machine-readable output"}};
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the styles were listed";
    s.failed = "the project is missing, unreadable or malformed";
    return s;
  }();
  return spec;
}

namespace {

// Why the host could not write OUT, as one wording for every command:
// "OUT: could not be written (No space left on device)". The host answers only
// kErrIO; the system's reason comes from the writer it wrote `path` with.
std::string hostError(const std::string& out, const std::string& path, xt::HostErr err) {
  // The message names the file as the user gave it, while `path` is the file the host wrote to.
  // They differ when an export goes through a file beside its destination: the text then says
  // out.pdf although the failure was recorded for the hidden file.
  const std::string shown = displayPath(out);
  switch (err) {
    case xt::kErrIO: {
      const base::WriteFailure& failure = base::lastWriteFailure();
      // The recorded failure counts only when it has an error number and concerns this very path.
      // Without the comparison, the reason for an earlier failed write of another file could be
      // printed for this one.
      if (failure.error != 0 && failure.path == path)
        return shown + ": could not be written (" + base::reasonText(failure.error) + ")";
      return shown + ": could not be written";
    }
    case xt::kErrParam:
      return shown + ": the host refused the request";
    case xt::kErrLimit:
      return shown + ": the image would be too large";
    case xt::kErrGeneric:
      return shown + ": there is nothing to output";
    default:
      return shown + ": the host failed (error " + std::to_string(err) + ")";
  }
}

// What an output option names: "-" is standard output. Empty (after a
// message) when it names one of the inputs.
std::string outputFor(const char* command, const std::string& value,
                      const std::vector<std::string>& inputs) {
  // Callers take the empty string as a refusal already reported and leave with kExitFailed, adding
  // no message. This check runs before the project is opened, so it can compare only the inputs
  // named on the command line; the files the layout uses are compared once it is open.
  const std::string out = outputPath(value);
  return refuseOutput(command, out, inputs) ? std::string() : out;
}

// "OUT: N pages" on standard output, unless the file itself goes there.
void printPages(const std::string& out, long long pages) {
  // With -o - the file's bytes are on standard output, and a line of text after them would become
  // part of the file.
  if (!isStandardOutput(out))
    std::printf("%s: %s\n", displayPath(out).c_str(), plural(pages, "page").c_str());
}

// Copies the file's bytes to standard output; false when that fails.
bool copyFileToStandardOutput(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return false;
  char buffer[1 << 16];
  bool ok = true;
  // A failed write clears `ok`, which is tested first, so nothing more is read after it. A read of
  // 0 bytes ends the loop both at the end of the file and on a read error; ferror() below tells
  // the two apart.
  for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    ok = std::fwrite(buffer, 1, n, stdout) == n;
  // fwrite() may only have filled the stream's buffer, so a full disk can show first in fflush().
  // The copy counts as done only when the flush succeeds too.
  ok = ok && !std::ferror(in) && std::fflush(stdout) == 0;
  std::fclose(in);
  return ok;
}

// IncludeBlankPages of a PDF style's settings; 1 when not given.
int includeBlankPages(const std::string& settings) {
  pugi::xml_document doc;
  if (!doc.load_string(settings.c_str(), pugi::parse_default & ~pugi::parse_doctype)) return 1;
  pugi::xml_node n = doc.document_element().child("PageOptions").child("IncludeBlankPages");
  // Only a missing element gives 1 here. One that is present is read as a decimal number, and text
  // that does not start with a number reads as 0, so an element holding 0 and an empty element
  // both give 0.
  return n ? int(std::strtol(n.child_value(), nullptr, 10)) : 1;
}

}  // namespace

// The order of the steps matters: the output is compared with the project, the project opened, the
// output compared with the layout's files, and the style and its print-file settings checked, all
// before the host exports into `written`. After that come the colours and, for a print file only,
// the finishing step and the move to the destination.
int cmdExport(int argc, char** argv) {
  const CommandSpec& spec = exportSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  if (auto why = args.problem(spec); !why.empty()) return usageError("export", why);
  const auto out = args.value("output");
  if (!out || out->empty()) return usageError("export", "missing -o OUT.pdf");
  const std::string styleName = args.value("pdf-style", "Default");

  const std::string& project = args.positional()[0];
  const std::string path = outputFor("export", *out, {project});
  if (path.empty()) return kExitFailed;
  auto session = HostSession::open(project, "export");
  if (!session) return kExitFailed;
  // The files the layout uses are known only now that the project is open. This has to come before
  // exportPDF(), which could otherwise write over one of them.
  if (refuseOutput("export", path, layoutInputFiles(session->doc(), nullptr))) return kExitFailed;
  xt::OutputStyleRef style = xt::getOutputStyleRef(utf16FromUTF8(styleName));
  // The kind is tested as well as the name, so the name of a print style gets the same message as
  // an unknown one.
  if (!style || xt::outputStyleKind(style) != xt::OutputKind::kPDF) {
    session->error("no PDF output style named \"" + styleName + "\" (brevora styles lists them)");
    return kExitFailed;
  }
  int pages = 0;
  // Counts the pages as the host puts them out, for printPages() at the end; xt::pageCount() would
  // also count blank pages that the style leaves out. The callback holds a reference to the local
  // `pages`, so every return between here and the end of the export has to unregister it first.
  const std::int32_t counter = xt::registerCallback(
      xt::CallbackKind::kPageOutput,
      [&pages](xt::CallbackParams&) {
        ++pages;
        return xt::kNoErr;
      },
      true);
  reportOutputProblems("export", session->doc(), true);
  // A print file is made in place once exported: on standard output it is
  // exported into the process's private folder first.
  const std::string settings = xt::outputStylePDFSettings(style).value_or("");
  std::string problem;
  const auto print = xt::printFileSettings(settings, &problem);
  if (!print) {
    xt::unregisterCallback(counter);
    session->error("the PDF style \"" + styleName + "\": " + problem);
    return kExitFailed;
  }
  // A print file is exported beside its destination (into the process's
  // private folder for standard output), made a print file there and only
  // then put in place: a failed step leaves an earlier file as it was.
  const std::string projectFolder = stringByDeletingLastPathComponent(project);
  // any() separates a plain PDF, which the host writes straight to its destination, from a print
  // file that needs more work after the export. Problems of the style are asked for first, so a
  // print file that cannot be made does not cost an export.
  if (print->any()) {
    if (const std::string why = printFileProblemForStyle(style, projectFolder); !why.empty()) {
      xt::unregisterCallback(counter);
      session->error("the PDF style \"" + styleName + "\": " + why);
      return kExitFailed;
    }
  }
  // A plain export goes to `path` itself. A print file for standard output goes to export.pdf in
  // the private folder, and one for /a/out.pdf goes to /a/.out.pdf.print-file. The shared folder
  // matters: rename() can replace a file in one step only within one file system.
  const std::string written = !print->any() ? path
                              : isStandardOutput(path)
                                  ? privateTemporaryFolder() + "/export.pdf"
                                  : stringByDeletingLastPathComponent(path) + "/." +
                                        lastPathComponent(path, true) + ".print-file";
  const xt::HostErr err = xt::exportPDF(session->doc(), style, written);
  xt::unregisterCallback(counter);
  if (err != xt::kNoErr) {
    session->error(hostError(*out, written, err));
    return kExitFailed;
  }
  // Works on `written`, so it has to run before the rename below, after which a print file no
  // longer has that name.
  if (std::string why; !writePrintColours(session->doc(), written, &why)) {
    session->error(why);
    return kExitFailed;
  }
  if (print->any()) {
    std::string why;
    // `done` and `why` carry the result through the steps: only a finished file is copied or
    // renamed, and the first step that fails supplies the reason. Standard output needs the copy
    // because a rename cannot put a file into a stream.
    bool done = finishPrintFileForStyle(style, written, projectFolder, &why);
    if (done && isStandardOutput(path)) {
      done = copyFileToStandardOutput(written);
      if (!done) why = "could not be written";
    } else if (done && std::rename(written.c_str(), path.c_str()) != 0) {
      done = false;
      why = std::string("could not be written (") + std::strerror(errno) + ")";
    }
    if (!done) {
      // Removes the intermediate file, which beside a named destination is a hidden one the user
      // would hardly notice. The named destination itself has not been replaced at this point.
      std::remove(written.c_str());
      session->error(displayPath(*out) + ": " + why);
      return kExitFailed;
    }
  }
  printPages(*out, pages);
  return kExitOk;
}

namespace {

// The PDF output style of a preview as PDF: the one asked for, else the
// one the layout's run is set to (when the host has it), else "Default".
xt::OutputStyleRef previewPdfStyle(DocRef doc, const std::optional<std::string>& asked,
                                   std::string& name) {
  // `name` is set on every path, also when nullptr is returned, because cmdPreview() puts it into
  // its message. A style that was asked for is not exchanged for another when the host lacks it.
  if (asked) {
    name = *asked;
  } else {
    name = "Default";
    if (auto stored = stringForDoc(doc, kPdfStyleKey); stored && !stored->empty()) {
      xt::OutputStyleRef s = xt::getOutputStyleRef(utf16FromUTF8(*stored));
      // A stored name that the host does not know, or that belongs to a print style, is passed
      // over without a message, and "Default" stays.
      if (s && xt::outputStyleKind(s) == xt::OutputKind::kPDF) name = *stored;
    }
  }
  xt::OutputStyleRef style = xt::getOutputStyleRef(utf16FromUTF8(name));
  // "Default" has to pass the same test as any other name, so the caller must be ready for null
  // even when no style was asked for.
  return style && xt::outputStyleKind(style) == xt::OutputKind::kPDF ? style : nullptr;
}

}  // namespace

// Both forms share the argument checks, the filling of a record and the comparisons of the output
// with the inputs. They part at the second `if (asPdf)` after the project is open:
// writePreviewPdf() writes every page, drawPreviewPage() draws one.
int cmdPreview(int argc, char** argv) {
  const CommandSpec& spec = previewSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const long long page = args.number("page").value_or(1);
  const auto record = args.number("record");
  if (auto why = args.problem(spec); !why.empty()) return usageError("preview", why);
  if (auto why = encodingOptionProblem(args); !why.empty()) return usageError("preview", why);
  if (args.has("labels") && args.has("no-labels"))
    return usageError("preview", "give --labels or --no-labels, not both");
  const bool asPdf = args.has("pdf");
  if (asPdf && (args.value("png") || args.value("output")))
    return usageError("preview", "give --png or --pdf, not both");
  if (asPdf) {
    // --no-labels is not in this list: a PDF gets no labels anyway, so the option is accepted and
    // changes nothing.
    for (const char* pngOnly : {"page", "zoom", "labels"})
      if (args.has(pngOnly))
        return usageError("preview", std::string("--") + pngOnly +
                                         " draws a PNG; --pdf writes every page as it prints");
  } else if (args.has("pdf-style")) {
    return usageError("preview", "--pdf-style needs --pdf OUT.pdf");
  }
  // With none of these options the labels are drawn; --no-labels turns them off. --record 3 alone
  // draws none, --record 3 --labels draws them, and --pdf leaves them out in every case.
  const bool labels = !asPdf && (args.has("labels") || (!record && !args.has("no-labels")));
  if (args.value("png") && args.value("output"))
    return usageError("preview", "give --png or -o, not both");
  // At most one of the three is present by now, since each pair was refused above, so the order of
  // this choice hides nothing the user gave.
  const auto out = asPdf               ? args.value("pdf")
                   : args.value("png") ? args.value("png")
                                       : args.value("output");
  if (!out || out->empty())
    return usageError("preview", asPdf ? "missing --pdf OUT.pdf" : "missing --png OUT.png");
  if (asPdf && args.has("pdf-style") && args.value("pdf-style")->empty())
    return usageError("preview", "--pdf-style needs a style name");
  double zoom = 1.0;
  if (auto z = args.value("zoom")) {
    // A factor (2) or a percentage (200%).
    std::string_view text = *z;
    const bool percent = !text.empty() && text.back() == '%';
    if (percent) text.remove_suffix(1);
    // The bounds are scaled with the number, so both spellings allow the same range: 200% is
    // checked as 200 against 1 to 6400 and becomes 2.0, while 2 is checked against 0.01 to 64 and
    // stays 2.0.
    const auto value =
        percent ? parseDecimal(text, kMinPreviewZoom * 100, kMaxPreviewZoom * 100, "--zoom")
                : parseDecimal(text, kMinPreviewZoom, kMaxPreviewZoom, "--zoom");
    if (!value)
      return usageError("preview",
                        "--zoom must be a factor from 0.01 to 64 or a percentage from "
                        "1% to 6400% (not '" +
                            displayPath(*z) + "')");
    zoom = percent ? *value / 100 : *value;
  }

  if (args.value("data") && !record) return usageError("preview", "--data needs --record N");
  const std::string& project = args.positional()[0];
  std::vector<std::string> inputs{project};
  if (auto data = args.value("data")) inputs.push_back(*data);
  const std::string path = outputFor("preview", *out, inputs);
  if (path.empty()) return kExitFailed;
  auto session = HostSession::open(project, "preview");
  if (!session) return kExitFailed;
  // The layout's own data file is an input as well once a record is drawn.
  if (record && !args.value("data")) {
    if (auto own = storedDataSource(session->doc(), 0, nullptr).path;
        own && refuseOutput("preview", path, {*own}))
      return kExitFailed;
  }
  // The style is the layout's as it stands, before a record fills it.
  std::string styleName;
  xt::OutputStyleRef style =
      asPdf ? previewPdfStyle(session->doc(), args.value("pdf-style"), styleName) : nullptr;
  if (asPdf && !style) {
    session->error("no PDF output style named \"" + styleName + "\" (brevora styles lists them)");
    return kExitFailed;
  }
  std::vector<std::string> backgrounds;
  // From here on the open layout holds the record's contents. This command does not call save(),
  // so the filled boxes are not meant for the project file.
  if (record && !fillLayoutForRecord(*session, *record, args.value("data"), &backgrounds,
                                     encodingOption(args)))
    return kExitFailed;
  // The pictures the page shows (the record's, once it is filled) are inputs too.
  if (refuseOutput("preview", path, layoutInputFiles(session->doc(), nullptr))) return kExitFailed;
  // The backgrounds come back in a list of their own, which layoutInputFiles() is not given, so
  // they need a comparison of their own.
  if (refuseOutput("preview", path, backgrounds)) return kExitFailed;
  if (asPdf) {
    reportOutputProblems("preview", session->doc(), true);
    // Two kinds of failure come back: `problem` is a finished message, while `err` is a host error
    // that hostError() puts into words, with `exported` as the path to match against the recorded
    // write failure.
    const PdfPreview written = writePreviewPdf(session->doc(), style, path, backgrounds);
    if (!written.problem.empty()) {
      session->error(written.problem);
      return kExitFailed;
    }
    if (written.err != xt::kNoErr) {
      session->error(hostError(*out, written.exported, written.err));
      return kExitFailed;
    }
    printPages(*out, written.pages);
    return kExitOk;
  }
  // The labels are drawn while the palette is open.
  std::optional<Palette> palette;
  if (labels) {
    palette.emplace("preview", nullptr, false);
    if (!palette->ok()) return kExitFailed;
  }
  const PageDrawing drawn = drawPreviewPage(session->doc(), page, zoom, path);
  if (!drawn.problem.empty()) {
    session->error(drawn.problem);
    return kExitFailed;
  }
  if (drawn.err != xt::kNoErr) {
    session->error(hostError(*out, path, drawn.err));
    return kExitFailed;
  }
  // The third argument is true where boxes that suppress printout are left out: here only with a
  // record, in the PDF branch above and in cmdExport() regardless.
  reportOutputProblems("preview", session->doc(), bool(record), static_cast<std::int16_t>(page));
  return kExitOk;
}

// Compares the output in two stages as cmdExport() does, with the project before it is opened and
// with the layout's files afterwards, both before the host writes anything.
int cmdPrint(int argc, char** argv) {
  const CommandSpec& spec = printSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  if (auto why = args.problem(spec); !why.empty()) return usageError("print", why);
  const auto out = args.value("output");
  if (!out || out->empty()) return usageError("print", "missing -o OUT.ps");
  const std::string& project = args.positional()[0];
  const std::string path = outputFor("print", *out, {project});
  if (path.empty()) return kExitFailed;
  auto session = HostSession::open(project, "print");
  if (!session) return kExitFailed;
  if (refuseOutput("print", path, layoutInputFiles(session->doc(), nullptr))) return kExitFailed;
  const xt::HostErr err = xt::printPostScript(session->doc(), path);
  if (err != xt::kNoErr) {
    session->error(hostError(*out, path, err));
    return kExitFailed;
  }
  // No callback is needed for this count: every page is printed, so the layout's own page count is
  // the right number.
  printPages(*out, xt::pageCount(session->doc()));
  return kExitOk;
}

int cmdStyles(int argc, char** argv) {
  const CommandSpec& spec = stylesSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  if (auto why = args.problem(spec); !why.empty()) return usageError("styles", why);
  auto session = HostSession::open(args.positional()[0], "styles");
  if (!session) return kExitFailed;
  const bool json = args.has("json");
  // JSON is collected here and printed after the loop, while the plain listing is printed line by
  // line. With no styles the string stays at its opening bracket and the output is [].
  std::string o = "[";
  for (std::int32_t i = 0; i < xt::outputStyleCount(); ++i) {
    xt::OutputStyleRef s = xt::outputStyleAt(i);
    const std::string name = utf8FromUTF16(xt::outputStyleName(s));
    const bool pdf = xt::outputStyleKind(s) == xt::OutputKind::kPDF;
    // Each kind keeps its settings behind its own host call, so the kind has to be known first. A
    // style without settings is listed with an empty string.
    const std::string settings =
        (pdf ? xt::outputStylePDFSettings(s) : xt::outputStylePrintSettings(s)).value_or("");
    if (json) {
      // The comma goes in front of every entry but the one at index 0, so none has to be taken off
      // the end.
      o += std::string(i ? "," : "") + "{\"name\":" + jsonString(name) + ",\"kind\":\"" +
           (pdf ? "pdf" : "print") + "\"";
      if (pdf) o += ",\"includeBlankPages\":" + std::to_string(includeBlankPages(settings));
      o += ",\"settings\":" + jsonString(settings) + "}";
    } else if (pdf) {
      std::printf("%-24s pdf    IncludeBlankPages %d\n", name.c_str(), includeBlankPages(settings));
    } else {
      std::printf("%-24s print\n", name.c_str());
    }
  }
  if (json) std::printf("%s]\n", o.c_str());
  return kExitOk;
}

}  // namespace app
