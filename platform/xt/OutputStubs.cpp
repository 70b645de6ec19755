// Stand-ins for text layout, PDF export, screen drawing and PostScript
// printing until the cairo/pango implementation (Layout*.cpp, Export*.cpp,
// Render*.cpp) replaces this file. They keep the contracts of Output.h that
// need no drawing: every line counts as placed, the first box of a chain
// shows the whole story, and the export makes its callback calls but writes
// nothing (kErrNotImplemented).

#include "xt/Model.h"

namespace xt {

using namespace detail;

bool storyRangeOfBox(boxid box, std::int32_t& start, std::int32_t& end) {
  start = end = 0;
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentText) return false;
  Story* s = d->state.story(b->story);
  if (!s) return false;
  if (b->prev == 0) end = std::int32_t(s->text.size());
  return true;
}

std::optional<std::vector<std::uint8_t>> boxLineRecords(boxid box) {
  std::int32_t start = 0, end = 0;
  if (!storyRangeOfBox(box, start, end)) return std::nullopt;
  StoryRef story = storyOfBox(box);
  std::u16string text = getStoryChars(story, start, end - start);
  fixedrect r = boxBounds(box);
  std::vector<std::uint8_t> out;
  // One line per paragraph; an empty box still has its one empty line.
  std::int32_t lineStart = start;
  Fixed baseline = r.top + 12 * kFixedOne;
  auto emit = [&](std::int32_t from, std::int32_t to) {
    LineInfo l;
    l.start = from;
    l.count = to - from;
    l.baseline = baseline;
    l.left = r.left;
    l.width = r.right - r.left;
    l.ascent = 9 * kFixedOne;
    l.descent = 3 * kFixedOne;
    l.placed = true;
    auto rec = encodeLineRecord(l);
    out.insert(out.end(), rec.begin(), rec.end());
    baseline += 14 * kFixedOne;
  };
  for (std::int32_t i = 0; i < std::int32_t(text.size()); ++i)
    if (text[std::size_t(i)] == u'\r') {
      emit(lineStart, start + i + 1);
      lineStart = start + i + 1;
    }
  if (lineStart < end || out.empty()) emit(lineStart, end);
  return out;
}

HostErr exportPDFJob(DocRef doc, OSType kind, std::int32_t flags) {
  if (!docIsOpen(doc) || kind != kPDFOutput || host().job) return kErrParam;
  host().job = std::make_unique<OutputJob>();
  OutputJob& job = *host().job;
  job.doc = doc;
  job.kind = kind;
  job.flags = flags;
  CallbackParams setup;
  setup.doc = doc;
  callCallbacks(CallbackKind::kPDFJobSetup, setup);
  PageList pages = job.pages;
  if (pages.empty())
    for (std::int16_t p = 1; p <= pageCount(doc); ++p) pages.push_back(p);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    CallbackParams page;
    page.doc = doc;
    page.pageIndex = std::int32_t(i);
    callCallbacks(CallbackKind::kPageOutput, page);
  }
  host().job.reset();
  return kErrNotImplemented;
}

std::int16_t currentOutputKind() { return host().outputKind; }

HostErr drawFillRect(DrawContextRef, double, double, double, double, const DrawColour&) {
  return kErrNotImplemented;
}

HostErr drawCharWidths(DrawContextRef, const std::u16string&, double, const std::u16string&,
                       std::vector<double>& widths) {
  widths.clear();
  return kErrNotImplemented;
}

HostErr drawText(DrawContextRef, double, double, const std::u16string&, const std::u16string&,
                 double, const DrawColour&) {
  return kErrNotImplemented;
}

HostErr renderPagePNG(DocRef, std::int16_t, const std::string&, double) {
  return kErrNotImplemented;
}
HostErr printPostScript(DocRef, const std::string&) { return kErrNotImplemented; }
HostErr psWrite(const char*, std::size_t) { return kErrParam; }

}  // namespace xt
