#pragma once
// Output styles, text layout results, PDF export, screen drawing and
// PostScript printing of the host.
//
// Output styles are host-wide; projects carry them (opening a project adds
// the styles the host does not have by name and kind; saving writes all).
// A PDF style's settings are XML text whose root holds the element
// "PageOptions" with options such as "IncludeBlankPages" (0 or 1).
//
// Layout, export and drawing live in Layout*.cpp, Export*.cpp and
// Render*.cpp of platform/xt, with pango and cairo.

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

// What a PDF style's settings ask of a print file. The settings may hold,
// besides "PageOptions":
//   <MarksOptions> with <Bleed> (a length), <CropMarks> and
//     <RegistrationMarks> (0 or 1), <MarkLength>, <MarkOffset> (from the
//     bleed edge) and <MarkWeight> (lengths);
//   <Conformance> with <Standard> ("PDF/X-4"), <OutputProfile> (an ICC
//     profile file: a path, or a name found in the system's colour profile
//     folders), <OutputCondition> and <OutputConditionIdentifier>;
//   <ColorOptions> with <ConvertPictures> (0 or 1) and <RenderingIntent>
//     ("perceptual" or "relative").
// Lengths read as in project files (a number with pt, mm, cm or in; bare:
// points).
enum class RenderingIntent : std::int16_t { kPerceptual, kRelativeColorimetric };
struct PrintFileSettings {
  double bleed = 0;  // points, every side
  bool cropMarks = false;
  bool registrationMarks = false;
  double markLength = 0;  // points
  double markOffset = 0;  // points, from the bleed edge
  double markWeight = 0;  // points, the marks' line width
  bool pdfx4 = false;
  std::string outputProfile;  // as written in the settings
  std::string outputCondition;
  std::string outputConditionIdentifier;
  bool convertPictures = false;
  RenderingIntent intent = RenderingIntent::kPerceptual;

  bool hasMarks() const { return cropMarks || registrationMarks; }
  // How far the media box reaches beyond the trimmed page on every side.
  double mediaMargin() const { return bleed + (hasMarks() ? markOffset + markLength : 0); }
  // Whether the file needs any of it (else the export is the plain one).
  bool any() const { return bleed > 0 || hasMarks() || pdfx4 || convertPictures; }
};
constexpr double kDefaultMarkLength = 5 * 72 / 25.4;  // 5 mm
constexpr double kDefaultMarkOffset = 3;              // points
constexpr double kDefaultMarkWeight = 0.25;           // points
constexpr double kMaxBleed = 72;                      // 1 inch
constexpr const char* kPDFX4 = "PDF/X-4";

// The settings' print file options. Absent elements keep the defaults above
// (marks 5 mm long, 3 pt from the bleed, 0.25 pt wide). None, with
// `problem` set, for a value that does not read or lies out of range: a
// length from 0 to 72 pt (bleed), to 72 pt (mark length and offset), to
// 4 pt (mark weight), a flag other than 0 or 1, an unknown standard or
// rendering intent.
std::optional<PrintFileSettings> printFileSettings(const std::string& settingsXml,
                                                   std::string* problem = nullptr);

// Whether the PDF export can embed the font a family is drawn in: outline
// fonts are embedded as subsets; a bitmap font becomes a Type 3 font and a
// font whose licence forbids embedding (or allows bitmaps only) cannot be
// embedded as it is. kMissing when no font file is found for the family.
enum class FontEmbedding : std::int16_t { kEmbedded, kBitmap, kRestricted, kMissing };
FontEmbedding fontEmbedding(const std::u16string& family);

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
// output callbacks (pageIndex: the entry's position, from 0) and draws that
// page; without a page list every page once. With IncludeBlankPages 0 in the
// applied settings, an entry whose page prints nothing is skipped before its
// callback: its index is not announced. Boxes that suppress printout are left
// out; the box draw callback gets kOutputPDF. The file is written beside the
// destination and renamed over it when complete; fonts are embedded as
// subsets. 0 when the file was written; kErrParam without a document, for
// another kind, inside another job, or
// when the job got no destination (the callbacks are still made);
// kErrGeneric when no page is left to output; kErrIO when writing fails.
// Settings with print file options (printFileSettings) grow every page by
// their media margin: the trimmed page sits in the middle, boxes that touch
// or cross a page edge reach out to the bleed edge, and crop marks (at the
// trim corners) and registration marks (centred on every side) lie outside
// the bleed in the separation colour /All. Settings that do not read give
// kErrParam before anything is written. The page boxes, the output intent
// and the rest of a print file are the system's to add afterwards.
HostErr exportPDFJob(DocRef doc, OSType kind, std::int32_t flags);
// The errno value of the last export's failed write (kErrIO), 0 after an
// export that wrote its file or failed otherwise.
int lastExportError();
// The host's own PDF export (its menu command): the job starts with the
// style applied and the destination set, then runs as exportPDFJob. kErrParam
// for a style that is no PDF style.
HostErr exportPDF(DocRef doc, OutputStyleRef style, const std::string& pdfPath,
                  std::int32_t flags = 0);

// ---------------------------------------------------------------------------
// Text layout

// The line records of the lines the layout puts in the text box
// (kLineRecordSize bytes each, Types.h); none for a box without text. A box
// that shows nothing has one empty record. When the chain cannot place all
// of its story, the records of every box of the chain end with one record per
// line left over, whose placement field is kLineNotPlaced (isOverset reads
// the last record). The layout is cached and redone only after a change.
std::optional<std::vector<std::uint8_t>> boxLineRecords(boxid box);
// The range of its story a text box shows: [start, end). The box of a chain
// that shows nothing answers start = end; the last box of a chain also holds
// the text that does not fit, so its range runs to the end of the story.
bool storyRangeOfBox(boxid box, std::int32_t& start, std::int32_t& end);

// ---------------------------------------------------------------------------
// Drawing (screen PNG and PostScript); the box draw callback is called at
// each stage of every box with the current output kind.

// Output kinds handed to the box draw callback: the screen, another raster
// device, a PDF export, PostScript printing.
enum OutputDevice : std::int16_t {
  kOutputScreen = 0,
  kOutputDevice = 1,
  kOutputPDF = 2,
  kOutputPostScript = 3
};
std::int16_t currentOutputKind();  // the kind being drawn; 0 outside drawing
// Device units per point of the context (the screen's zoom; 1 for PDF and
// PostScript); 0 for none.
double drawContextScale(DrawContextRef ctx);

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

// The largest image renderPagePNG draws: pixels in all, and on a side.
constexpr double kMaxPNGPixels = 64e6;
constexpr int kMaxPNGSide = 32767;
// The pixel size of a page of the document drawn at scale (each side at
// least 1); false without a document or for a scale not above 0.
bool pagePNGSize(DocRef doc, double scale, int& width, int& height);

// Draws one page as the screen shows it (PNG, scale 1.0 = 72 dpi), every box
// (those that suppress printout too), calling the box draw callbacks with
// outputKind (kOutputScreen or kOutputDevice); while it draws, the
// document's view scale is the scale. Written atomically. kErrParam for a
// page out of range, a scale not above 0 or above 64, another kind;
// kErrLimit for an image above kMaxPNGPixels or kMaxPNGSide pixels a side
// (checked before anything is drawn);
// kErrIO when writing fails.
HostErr renderPagePNG(DocRef doc, std::int16_t page, const std::string& pngPath, double scale,
                      std::int16_t outputKind = kOutputScreen);
// Prints the document (every page, boxes that suppress printout left out) to
// a PostScript file, written atomically. During printing the box draw
// callback gets kOutputPostScript and may write into the page's output
// stream with psWrite; those bytes run in the page's spread coordinates
// (points, y downwards), inside gsave/grestore, after the page's content.
HostErr printPostScript(DocRef doc, const std::string& psPath);
// Appends bytes to the PostScript output stream being printed; kErrParam
// outside PostScript output.
HostErr psWrite(const char* bytes, std::size_t length);

}  // namespace xt
