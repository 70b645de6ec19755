// PDF export: one synchronous job through cairo's PDF surface.
//
// The job lives in host().job from its start to its end; the job set-up
// callbacks fill it (page list, settings, destination) before the first page.
// Pages are drawn one at a time and written out as they go, so memory does
// not grow with the number of pages (cairo keeps only the font subsets and
// the object table to the end).

#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cstdlib>
#include <pugixml.hpp>

#include "base/AtomicFile.h"
#include "xt/internal/Layout.h"
#include "xt/internal/Render.h"

namespace xt {

namespace detail {

namespace {

// Keeps the error number of the latest export that got as far as opening its output. A job refused
// earlier, for a bad parameter say, leaves the previous value standing.
int gLastExportError = 0;

// "PageOptions" / "IncludeBlankPages" of the settings: its leading integer,
// 1 when the settings or the option are missing.
bool includeBlankPages(const std::string& settingsXml) {
  if (settingsXml.empty()) return true;
  pugi::xml_document doc;
  if (!doc.load_string(settingsXml.c_str(), pugi::parse_default & ~pugi::parse_doctype))
    return true;
  pugi::xml_node option = doc.document_element().child("PageOptions").child("IncludeBlankPages");
  if (!option) return true;
  // strtol stops at the first character that is not part of a number, so "1 x" reads as 1 and
  // keeps blank pages. An option that is present but holds no number reads as 0 and drops them.
  return std::strtol(option.child_value(), nullptr, 10) != 0;
}

// Refuses to start while host().job is set, which also stops a callback of a running export from
// starting a second one. Each return below the creation of the job has to reset it first, or later
// exports would be refused.
HostErr runPDFJob(DocRef doc, OSType kind, std::int32_t flags, const OutputJob* preset) {
  auto& h = host();
  if (!docIsOpen(doc) || kind != kPDFOutput || h.job) return kErrParam;
  h.job = std::make_unique<OutputJob>();
  if (preset) *h.job = *preset;
  h.job->doc = doc;
  h.job->kind = kind;
  h.job->flags = flags;

  CallbackParams setup;
  setup.doc = doc;
  callCallbacks(CallbackKind::kPDFJobSetup, setup);
  // A set-up callback can close the document or reset the host, and a reset empties h.job, so both
  // are checked before the job is read.
  if (!h.job || !docIsOpen(doc)) {
    h.job.reset();
    return kErrGeneric;
  }
  // Work goes on from a copy, so a page callback that alters or drops the host's job cannot change
  // the settings or the destination halfway through.
  const OutputJob job = *h.job;  // what the set-up made of it
  PageList pages = job.pages;
  if (pages.empty())
    for (std::int16_t p = 1; p <= pageCount(doc); ++p) pages.push_back(p);
  const bool blankPages = includeBlankPages(job.settingsXml);
  const std::optional<PrintFileSettings> print = printFileSettings(job.settingsXml);
  if (!print) {
    h.job.reset();
    return kErrParam;
  }
  // The trimmed page sits in the middle of the media, margin points from
  // every edge.
  const double margin = print->mediaMargin();

  base::AtomicFile out;
  HostErr err = kNoErr;
  gLastExportError = 0;
  if (!job.destination.empty() && !out.open(job.destination)) {
    err = kErrIO;
    gLastExportError = out.error();
  }
  if (err != kNoErr) {
    h.job.reset();
    return err;
  }
  const double width = fromFixed(pageWidth(doc)), height = fromFixed(pageHeight(doc));
  // The margin is added on both sides: a 600 by 800 point page with a margin of 20 gets media of
  // 640 by 840, and the translation below puts the page's corner at (20, 20).
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      writeToFile, out.file(), width + 2 * margin, height + 2 * margin);
  cairo_pdf_surface_restrict_to_version(surface, CAIRO_PDF_VERSION_1_5);
  const std::string title = toUTF8(layoutName(doc));
  if (!title.empty())
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_t* cr = cairo_create(surface);

  PageDrawMode mode;
  mode.outputKind = kOutputPDF;
  mode.printing = true;
  mode.scale = 1.0;
  mode.bleed = print->bleed;
  if (margin > 0) cairo_translate(cr, margin, margin);
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!docIsOpen(doc)) break;
    const std::int16_t page = pages[i];
    if (page < 1 || page > pageCount(doc)) continue;
    if (!blankPages && !pagePrintsSomething(doc, page)) continue;
    CallbackParams p;
    p.doc = doc;
    // The index is the position in the page list and not the page number: for the list {3, 5},
    // page 5 is announced with index 1. Skipped pages keep their position, so the indexes can have
    // gaps.
    p.pageIndex = std::int32_t(i);
    callCallbacks(CallbackKind::kPageOutput, p);
    // The callback may have closed the document or removed pages, so the check made before it no
    // longer counts. If the document is gone, the test at the top of the loop ends the job.
    if (!docIsOpen(doc) || page > pageCount(doc)) continue;
    drawPage(cr, doc, page, mode);
    cairo_show_page(cr);
    ++drawn;
  }
  cairo_destroy(cr);
  // Finishing writes out the rest of the PDF, so a write error can first appear here. The status
  // is therefore read after it, and before the surface is destroyed.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  h.job.reset();

  if (job.destination.empty()) return kErrParam;
  if (!docIsOpen(doc)) return kErrGeneric;
  if (drawn == 0) {
    out.abandon();
    return kErrGeneric;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    // Cairo can fail for a reason of its own while the file reports no error; EIO then keeps
    // lastExportError() from returning 0 after a failed write.
    gLastExportError = out.error() ? out.error() : EIO;
    out.abandon();
    return kErrIO;
  }
  if (out.commit()) return kNoErr;
  gLastExportError = out.error() ? out.error() : EIO;
  return kErrIO;
}

}  // namespace

}  // namespace detail

using namespace detail;

// The answer describes the font that fontconfig picks for the family, which may be a substitute
// when the family itself is not installed.
FontEmbedding fontEmbedding(const std::u16string& family) {
  const std::string name = toUTF8(family);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return FontEmbedding::kMissing;
  FcChar8* file = nullptr;
  FcBool outline = FcTrue;
  FontEmbedding answer = FontEmbedding::kEmbedded;
  if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch || !file) {
    answer = FontEmbedding::kMissing;
  } else if (FcPatternGetBool(match, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) {
    answer = FontEmbedding::kBitmap;
  } else {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
      if (FT_New_Face(library, reinterpret_cast<const char*>(file), 0, &face) == 0) {
        const FT_UShort flags = FT_Get_FSType_Flags(face);
        if (flags & (FT_FSTYPE_RESTRICTED_LICENSE_EMBEDDING | FT_FSTYPE_BITMAP_EMBEDDING_ONLY))
          answer = FontEmbedding::kRestricted;
        FT_Done_Face(face);
      }
      FT_Done_FreeType(library);
    }
  }
  // The file name points into the match, so the match can be released only after FreeType has
  // opened the font.
  FcPatternDestroy(match);
  return answer;
}

int lastExportError() { return gLastExportError; }

HostErr exportPDFJob(DocRef doc, OSType kind, std::int32_t flags) {
  return runPDFJob(doc, kind, flags, nullptr);
}

// The preset is copied into the job before the set-up callbacks run, so they see the style's
// settings and the path and may still replace them.
HostErr exportPDF(DocRef doc, OutputStyleRef style, const std::string& pdfPath,
                  std::int32_t flags) {
  const std::optional<std::string> settings = outputStylePDFSettings(style);
  if (!settings || pdfPath.empty()) return kErrParam;
  OutputJob preset;
  preset.settingsXml = *settings;
  preset.styleName = outputStyleName(style);
  preset.destination = pdfPath;
  return runPDFJob(doc, kPDFOutput, flags, &preset);
}

}  // namespace xt
