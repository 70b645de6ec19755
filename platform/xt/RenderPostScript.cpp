// PostScript printing: cairo's PostScript surface draws the pages; the bytes
// the box draw callback sends with psWrite are spliced into each page.
//
// cairo writes the page content only when the document is finished, so the
// callback's bytes cannot be written as they come. Each page's setup carries
// a marker comment naming the page; the callback's bytes for that page are
// kept, and when cairo is done its output is copied to the destination with
// the page's bytes put after that page's content, just before its showpage
// (the marker line goes), wrapped in gsave/grestore with the page's spread
// coordinates (points, y downwards) in force.
//
// Quirk: the bytes land on top of everything the page draws, not between
// the boxes in their order; marks such as OMR bars stay visible over a
// background that covers the page.

#include <cairo-ps.h>

#include <cstring>

#include "base/AtomicFile.h"
#include "xt/internal/Render.h"

namespace xt {

namespace detail {

namespace {

constexpr const char* kMarker = "%XTInsert ";

struct PrintJob {
  std::vector<std::string> chunks;  // per page
  std::string* current = nullptr;   // the page being drawn
};

PrintJob*& printJob() {
  static PrintJob* job = nullptr;
  return job;
}

// Copies cairo's output from `in` to `out`, replacing the marker lines.
bool spliceChunks(std::FILE* in, std::FILE* out, const std::vector<std::string>& chunks,
                  const std::vector<std::string>& prefixes) {
  std::rewind(in);
  std::string line, pending;
  char buf[65536];
  const std::size_t markerLen = std::strlen(kMarker);
  bool ok = true;
  // Lines are read whole (cairo's output is line-based; a very long line is
  // copied through as it is).
  for (;;) {
    line.clear();
    bool eof = true;
    while (std::fgets(buf, sizeof buf, in)) {
      eof = false;
      line += buf;
      if (!line.empty() && line.back() == '\n') break;
    }
    if (eof && line.empty()) break;
    if (line.compare(0, markerLen, kMarker) == 0) {
      const long index = std::strtol(line.c_str() + markerLen, nullptr, 10);
      if (index >= 0 && std::size_t(index) < chunks.size()) {
        const std::string& bytes = chunks[std::size_t(index)];
        if (!bytes.empty()) {
          pending = prefixes[std::size_t(index)];
          pending += bytes;
          pending += "\ngrestore\n";
        }
        continue;
      }
    }
    // After the page's content, outside cairo's clip, before the page ends.
    const std::size_t show = pending.empty() ? std::string::npos : line.rfind("showpage");
    if (show != std::string::npos && (show == 0 || line[show - 1] == ' ') &&
        line.find_first_not_of("\r\n", show + 8) == std::string::npos) {
      ok = ok && std::fwrite(line.data(), 1, show, out) == show;
      ok = ok && std::fwrite(pending.data(), 1, pending.size(), out) == pending.size();
      line.erase(0, show);
      pending.clear();
    }
    ok = ok && std::fwrite(line.data(), 1, line.size(), out) == line.size();
  }
  return ok && !std::ferror(in);
}

}  // namespace

}  // namespace detail

using namespace detail;

HostErr psWrite(const char* bytes, std::size_t length) {
  PrintJob* job = printJob();
  if (!job || !job->current || host().outputKind != kOutputPostScript || (!bytes && length))
    return kErrParam;
  job->current->append(bytes, length);
  return kNoErr;
}

HostErr printPostScript(DocRef doc, const std::string& psPath) {
  Document* d = findDoc(doc);
  if (!d || psPath.empty() || printJob()) return kErrParam;
  const std::int16_t pages = d->state.pageCount();
  const double width = fromFixed(d->state.pageWidth), height = fromFixed(d->state.pageHeight);

  std::FILE* raw = std::tmpfile();
  if (!raw) return kErrIO;
  PrintJob job;
  job.chunks.resize(std::size_t(pages));
  std::vector<std::string> prefixes(static_cast<std::size_t>(pages));
  printJob() = &job;

  cairo_surface_t* surface = cairo_ps_surface_create_for_stream(writeToFile, raw, width, height);
  cairo_ps_surface_restrict_to_level(surface, CAIRO_PS_LEVEL_2);
  cairo_t* cr = cairo_create(surface);
  PageDrawMode mode;
  mode.outputKind = kOutputPostScript;
  mode.printing = true;
  mode.scale = 1.0;
  for (std::int16_t page = 1; page <= pages && docIsOpen(doc); ++page) {
    const std::size_t index = std::size_t(page - 1);
    cairo_ps_surface_set_size(surface, width, height);
    cairo_ps_surface_dsc_begin_page_setup(surface);
    cairo_ps_surface_dsc_comment(surface, (std::string(kMarker) + std::to_string(index)).c_str());
    // The callback's coordinates are the spread's: this page's left edge
    // lies at its offset in the spread, and y runs downwards.
    const fixedrect rect = pageRectInSpread(doc, page);
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "gsave\n[1 0 0 -1 %.6f %.6f] concat\n",
                  -fromFixed(rect.left), height);
    prefixes[index] = prefix;
    job.current = &job.chunks[index];
    drawPage(cr, doc, page, mode);
    job.current = nullptr;
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  printJob() = nullptr;
  if (status != CAIRO_STATUS_SUCCESS || std::fflush(raw) != 0) {
    std::fclose(raw);
    return kErrIO;
  }

  base::AtomicFile out;
  const HostErr err =
      out.open(psPath) && spliceChunks(raw, out.file(), job.chunks, prefixes) && out.commit()
          ? kNoErr
          : kErrIO;
  std::fclose(raw);
  return err;
}

}  // namespace xt
