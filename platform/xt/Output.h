#pragma once
// Output styles, text layout results, PDF export, screen drawing and
// PostScript printing of the host.
//
// Output styles are host-wide; projects carry them (opening a project adds
// the styles the host does not have by name and kind; saving writes all).
// A PDF style's settings are XML text whose root holds the element
// "PageOptions" with options such as "IncludeBlankPages" (0 or 1).
//
// Layout, export and drawing live in separate files of platform/xt (Layout*,
// Export*, Render*); until they exist, OutputStubs.cpp answers every line as
// placed and kErrNotImplemented for the output requests (after making the
// same callback calls the real export makes).

#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

#include "xt/Types.h"

namespace xt {

// ---------------------------------------------------------------------------
// Output styles

enum class OutputKind : std::int16_t { kPrint = 1, kPDF = 2 };
constexpr OSType kPDFOutput = 0x58504446;  // 'XPDF': the PDF output kind of exportPDFJob

// The built-in styles after resetHost: "Default" (PDF, IncludeBlankPages 1)
// and "Print" (print).
std::int32_t outputStyleCount();
OutputStyleRef outputStyleAt(std::int32_t index);              // none out of range; host order
OutputStyleRef getOutputStyleRef(const std::u16string& name);  // none for no such style
std::u16string outputStyleName(OutputStyleRef style);          // empty for none
OutputKind outputStyleKind(OutputStyleRef style);              // kPrint for none
// A new style (or the existing one of that name and kind, settings replaced).
// settingsXml empty gives the default settings. None when the XML does not parse.
OutputStyleRef addOutputStyle(const std::u16string& name, OutputKind kind,
                              const std::string& settingsXml = {});
HostErr removeOutputStyle(OutputStyleRef style);
// The XML settings of the style's PDF part ("<PDFSettings><PageOptions>..."),
// none for none or a print style.
std::optional<std::string> outputStylePDFSettings(OutputStyleRef style);
// Replaces them; kErrParam when the text is no XML element or the style no PDF style.
HostErr setOutputStylePDFSettings(OutputStyleRef style, const std::string& settingsXml);
// Print styles' settings (XML text with root "PrintSettings"); same rules.
std::optional<std::string> outputStylePrintSettings(OutputStyleRef style);
HostErr setOutputStylePrintSettings(OutputStyleRef style, const std::string& settingsXml);

// ---------------------------------------------------------------------------
// The output job the host is preparing (inside exportPDFJob / printing).

struct OutputJob {
  DocRef doc = kNoDoc;
  OSType kind = kPDFOutput;
  std::int32_t flags = 0;
  PageList pages;            // empty: every page of the document once
  std::string destination;   // POSIX path of the file to write
  std::string settingsXml;   // settings applied from an output style
  std::u16string styleName;  // the style applied, empty for none
};
// The job being prepared or output; none outside an output request.
OutputJob* currentOutputJob();
// During the job set-up callback: the pages to output (page numbers from 1,
// repeats allowed), the output style, the destination.
HostErr setJobPageList(const PageList& pages);
HostErr applyOutputStyle(OutputStyleRef style);
HostErr setJobDestination(XFileInfoRef file);

// Exports the document as PDF (kind kPDFOutput). Calls the job set-up
// callbacks once, then for every entry of the job's page list the page
// output callbacks (pageIndex from 0) and draws that page; a PDF style with
// IncludeBlankPages 0 skips pages that print nothing (their callback is
// still made). 0 when the file was written; kErrParam without a document or
// destination.
HostErr exportPDFJob(DocRef doc, OSType kind, std::int32_t flags);

// ---------------------------------------------------------------------------
// Text layout

// The line records of the lines the layout puts in the text box
// (kLineRecordSize bytes each, Types.h); none for a box without text. A
// record whose placement field is kLineNotPlaced marks text that did not fit.
std::optional<std::vector<std::uint8_t>> boxLineRecords(boxid box);
// The range of its story a text box shows: [start, end). The box of a chain
// that shows nothing answers start = end.
bool storyRangeOfBox(boxid box, std::int32_t& start, std::int32_t& end);

// ---------------------------------------------------------------------------
// Drawing (screen PNG and PostScript); the box draw callback is called at
// each stage of every box with the current output kind.

enum OutputDevice : std::int16_t { kOutputScreen = 0, kOutputPostScript = 3 };
std::int16_t currentOutputKind();  // the kind being drawn; 0 outside drawing

// Drawing context functions for the box draw callback. Coordinates are
// spread points (the context maps them to the device). Colours 0..255, opacity 0..1.
struct DrawColour {
  int red = 0, green = 0, blue = 0;
  double opacity = 1.0;
};
HostErr drawFillRect(DrawContextRef ctx, double left, double top, double right, double bottom,
                     const DrawColour& colour);
// Advance widths (points) of each unit of text in the font at size points.
HostErr drawCharWidths(DrawContextRef ctx, const std::u16string& fontFamily, double size,
                       const std::u16string& text, std::vector<double>& widths);
HostErr drawText(DrawContextRef ctx, double x, double baselineY, const std::u16string& text,
                 const std::u16string& fontFamily, double size, const DrawColour& colour);

// Draws one page as the screen shows it (PNG, scale 1.0 = 72 dpi).
HostErr renderPagePNG(DocRef doc, std::int16_t page, const std::string& pngPath, double scale);
// Prints the document to a PostScript file; during printing the box draw
// callback may write into the output stream with psWrite.
HostErr printPostScript(DocRef doc, const std::string& psPath);
// Appends bytes to the PostScript output stream being printed; kErrParam
// outside PostScript output.
HostErr psWrite(const char* bytes, std::size_t length);

}  // namespace xt
