// The preflight of a run.
//
// The copies are filled through the run's own page output step
// (pageOutputStep), so texts, pictures, codes, colours and anchored boxes
// get exactly what the PDF export would give them; the fill tells its
// problems through ActionData::fillProblem, and the texts are looked at
// after each copy's refill.

#include "merge/Preflight.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "merge/BoxWalk.h"
#include "merge/FrameFill.h"
#include "merge/LongValues.h"
#include "merge/PageOutput.h"
#include "merge/PersonalizeAction.h"
#include "merge/Run.h"
#include "merge/StoryMerge.h"
#include "meta/Metadata.h"
#include "support/Localization.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace {

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A placeholder key of a template and the record it reads, as an offset
// from the box's record (keys ending in "#" move the placeholders after
// them to the next record).
struct TemplateKey {
  std::string key;
  std::int64_t offset = 0;
};

// The keys of the template's placeholders that name a column: "<<" key
// ">>" within one paragraph, without the separator suffix (", " or " ").
// Keys of one unit (line-end characters) and "#" keys are left out.
std::vector<TemplateKey> placeholderKeys(std::u16string_view text) {
  std::vector<TemplateKey> keys;
  std::int64_t advance = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'\r', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view paragraph = text.substr(start, end - start);
    for (std::size_t pos = 0;;) {
      const std::size_t open = paragraph.find(u"<<", pos);
      if (open == std::u16string_view::npos) break;
      const std::size_t close = paragraph.find(u">>", open + 2);
      if (close == std::u16string_view::npos) break;
      pos = close + 2;
      std::u16string_view key = paragraph.substr(open + 2, close - open - 2);
      if (key.ends_with(u", "))
        key.remove_suffix(2);
      else if (key.ends_with(u" "))
        key.remove_suffix(1);
      if (key.ends_with(u'#')) {
        ++advance;
        continue;
      }
      if (key.size() <= 1) continue;
      keys.push_back({utf8FromUTF16(key), advance});
    }
    start = end + 1;
  }
  return keys;
}

bool isRecord(const ActionData& ad, std::int64_t index) {
  return index >= 0 && index < static_cast<std::int64_t>(ad.rows.size());
}

// UTF-16 units of the story that the text box's chain does not place.
std::int64_t charactersLeftOver(boxid box) {
  std::int64_t left = 0;
  if (auto records = xt::boxLineRecords(box))
    for (std::size_t at = 0; at + xt::kLineRecordSize <= records->size();
         at += xt::kLineRecordSize) {
      const xt::LineInfo line = xt::decodeLineRecord(records->data() + at);
      if (!line.placed) left += line.count;
    }
  return left;
}

// The families the layout's texts ask for that are drawn in another family,
// each once, with the first box (in the run's box order) that uses it; then
// those of the character style sheets no text uses (a paragraph style
// sheet's text takes one of them).
void addFontProblems(DocRef doc, PreflightReport& report) {
  std::vector<std::u16string> seen;
  auto missing = [&](std::int16_t font, std::u16string& family, std::u16string& drawn) {
    if (font == 0) return false;  // the host's default font
    family = xt::fontNameForId(font);
    if (family.empty() || std::find(seen.begin(), seen.end(), family) != seen.end()) return false;
    seen.push_back(family);
    drawn = xt::drawnFontFamily(family);
    return !stringsAreEqual(utf8FromUTF16(drawn), utf8FromUTF16(family));
  };
  EnumRunBoxes(doc, [&](boxid& box) {
    StoryRef story = xt::storyOfBox(box);
    if (!story) return true;
    const xt::StoryCollectionRef collection = xt::storyCollectionOf(story);
    for (const xt::AttrRun& run : xt::storyAttrRuns(story)) {
      const std::optional<xt::CharAttrs> attrs = xt::charAttrsById(collection, run.attrId);
      std::u16string family, drawn;
      if (!attrs || !missing(attrs->font, family, drawn)) continue;
      PreflightProblem p;
      p.kind = PreflightProblem::Kind::kFont;
      p.box = xt::boxLocalId(box);
      p.page = pageNumForBox(box);
      p.value = utf8FromUTF16(family);
      p.reason = utf8FromUTF16(drawn);
      report.problems.push_back(std::move(p));
    }
    return true;
  });
  const xt::StyleSheetsRef sheets = xt::styleSheetsForDoc(doc);
  for (std::int32_t i = 0, n = xt::charStyleCount(sheets); i < n; ++i) {
    const std::optional<xt::CharStyleSheet> sheet =
        xt::charStyleSheet(sheets, xt::charStyleIdAt(sheets, i));
    std::u16string family, drawn;
    if (!sheet || !missing(sheet->attrs.font, family, drawn)) continue;
    PreflightProblem p;
    p.kind = PreflightProblem::Kind::kFont;
    p.column = utf8FromUTF16(sheet->name);
    p.value = utf8FromUTF16(family);
    p.reason = utf8FromUTF16(drawn);
    report.problems.push_back(std::move(p));
  }
}

// A resolution problem of the picture box, or none. The QR codes the run
// makes are left out: their pixels are the code's modules, as many as the
// encoder gives, and no file a person could replace.
std::optional<PreflightProblem> resolutionProblem(boxid box) {
  const std::string path = xt::picturePath(box);
  const std::string codes = pictureCodeFolder();
  if (!codes.empty() && path.size() > codes.size() && path.compare(0, codes.size(), codes) == 0 &&
      path[codes.size()] == '/')
    return std::nullopt;
  const std::optional<double> ppi = placedPicturePpi(box);
  if (!ppi || *ppi >= kMinPicturePpi) return std::nullopt;
  PreflightProblem p;
  p.kind = PreflightProblem::Kind::kResolution;
  p.path = path;
  p.ppi = *ppi;
  return p;
}

// A picture the box names that is missing or cannot be drawn (a PDF
// without the page it shows), or none.
std::optional<PreflightProblem> pictureProblem(boxid box) {
  const std::string path = xt::picturePath(box);
  if (path.empty()) return std::nullopt;
  xt::PictureInfo info;
  const xt::HostErr err = xt::boxPictureInfo(box, info);
  if (err != xt::kErrFileNotFound && err != xt::kErrBadFile) return std::nullopt;
  PreflightProblem p;
  p.kind = PreflightProblem::Kind::kPicture;
  p.path = path;
  p.reason = err == xt::kErrFileNotFound ? "is missing"
             : info.problem.empty()      ? "cannot be decoded"
                                         : "cannot be decoded (" + info.problem + ")";
  return p;
}

// Text that does not fit, pictures that cannot be drawn and pictures too
// coarse in the boxes the run does not fill (no frame number), as the template has them: once,
// record 0.
void addTemplateProblems(const ActionData& ad, PreflightReport& report) {
  std::vector<boxid> merged;
  for (const MyStory& s : ad.stories) merged.push_back(s.box);
  merged.insert(merged.end(), ad.pictureFrames.begin(), ad.pictureFrames.end());
  auto place = [&](PreflightProblem p, boxid box) {
    p.box = xt::boxLocalId(box);
    p.page = pageNumForBox(box);
    report.problems.push_back(std::move(p));
  };
  EnumRunBoxes(
      ad.docRef,
      [&](boxid& box) {
        if (std::find(merged.begin(), merged.end(), box) != merged.end()) return true;
        const std::int16_t kind = xt::boxContentKind(box);
        if (kind == xt::kContentPicture) {
          if (auto p = pictureProblem(box)) place(std::move(*p), box);
          if (auto p = resolutionProblem(box)) place(std::move(*p), box);
        } else if (kind == xt::kContentText && !xt::previousLinkedBox(box)) {
          // The chain's first box stands for the chain, as for merge texts.
          StoryRef story = xt::storyOfBox(box);
          if (story && xt::getStoryLen(story) > 0 && isOverset(box)) {
            PreflightProblem p;
            p.kind = PreflightProblem::Kind::kOverset;
            p.characters = charactersLeftOver(box);
            place(std::move(p), box);
          }
        }
        return true;
      },
      AnchoredBoxes::kOutsideMergeTexts);
}

// The tagged picture and colour boxes of copy k whose column the record has
// no entry for (and no rule computes): the box keeps its template state.
template <typename Add>
void addMissingColumns(const ActionData& ad, std::int32_t k, const Add& add) {
  auto check = [&](boxid box) {
    const std::string column = colNameForFrame(box);
    if (column.empty() || isOMRFrame(box)) return;
    const std::int64_t index = recordIndexForFrame(ad, frameNumberForFrame(box), k);
    if (!isRecord(ad, index) || ad.rows[static_cast<std::size_t>(index)].containsKey(column))
      return;
    if (ad.rules && ad.rules->find(column) != ad.rules->end()) return;
    PreflightProblem p;
    p.kind = PreflightProblem::Kind::kMissingColumn;
    p.column = column;
    add(std::move(p), box, index);
  };
  for (boxid box : ad.pictureFrames) check(box);
  for (const MyBox& b : ad.noneFrames) check(b.box);
}

PreflightProblem::Kind kindOf(FillProblem::Kind kind) {
  switch (kind) {
    case FillProblem::Kind::kUnencodable:
      return PreflightProblem::Kind::kCode;
    case FillProblem::Kind::kUnknownColour:
      return PreflightProblem::Kind::kColour;
    default:
      return PreflightProblem::Kind::kPicture;
  }
}

}  // namespace

std::optional<double> placedPicturePpi(xt::boxid box) {
  xt::PictureInfo info;
  if (xt::boxContentKind(box) != xt::kContentPicture || xt::boxPictureInfo(box, info) != xt::kNoErr)
    return std::nullopt;
  if (!info.drawable || info.vector || info.pixelWidth <= 0 || info.pixelHeight <= 0 ||
      !(info.width > 0) || !(info.height > 0))
    return std::nullopt;
  const xt::fixedrect bounds = xt::boxBounds(box);
  const double boxW = xt::fromFixed(bounds.right) - xt::fromFixed(bounds.left);
  const double boxH = xt::fromFixed(bounds.bottom) - xt::fromFixed(bounds.top);
  // The picture's placed size in points, as the host draws it.
  double w = info.width, h = info.height;
  switch (xt::pictureFit(box)) {
    case 1:  // stretched to the box
      w = boxW;
      h = boxH;
      break;
    case 2:  // the whole picture in the box
    case 3:  // the box covered
    {
      const double sx = boxW / info.width, sy = boxH / info.height;
      const double s = xt::pictureFit(box) == 2 ? std::min(sx, sy) : std::max(sx, sy);
      w *= s;
      h *= s;
      break;
    }
    default: {  // as is, by the view's scale
      xt::PictureViewInfo view;
      if (xt::pictureViewInfo(xt::pictureView(box), view)) {
        w *= xt::fromFixed(view.scaleH);
        h *= xt::fromFixed(view.scaleV);
      }
      break;
    }
  }
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  return std::min(info.pixelWidth * 72.0 / w, info.pixelHeight * 72.0 / h);
}

std::size_t PreflightReport::countOf(PreflightProblem::Kind kind) const {
  return static_cast<std::size_t>(std::count_if(
      problems.begin(), problems.end(), [&](const PreflightProblem& p) { return p.kind == kind; }));
}

void preflightCopies(ActionData& ad, PreflightReport& report) {
  DocRef doc = ad.docRef;
  ad.copies = ad.copiesTotal;
  ad.pageCntDoc = pageCntForDoc(doc);
  ad.pageCntOutput = ad.pageCntDoc * ad.copiesTotal;
  ad.pageNumbers.clear();
  if (ad.pageCntDoc >= 2)
    for (std::int32_t i = 0; i < ad.pageCntOutput; ++i) ad.pageNumbers.push_back(i);
  ad.hColors = xt::colourListOfFrontDoc();
  ad.storyCollection = xt::storyCollectionForDoc(doc);
  report.copies = ad.copies;
  report.pages = ad.pageCntOutput;
  report.records = static_cast<std::int32_t>(ad.rows.size());
  if (!ad.storyCollection || ad.pageCntDoc <= 0) return;
  EnumRunBoxes(
      doc, [&](boxid& box) { return collectExportBox(box, &ad); },
      AnchoredBoxes::kOutsideMergeTexts);
  std::vector<std::vector<TemplateKey>> keys;
  for (const MyStory& s : ad.stories) keys.push_back(placeholderKeys(xt::storyText(s.saved)));

  std::int32_t firstPage = 0;  // output pages before the copy being filled
  auto add = [&](PreflightProblem p, boxid box, std::int64_t index) {
    p.record = index + 1;
    p.box = xt::boxLocalId(box);
    p.frame = frameNumberForFrame(box);
    p.page = firstPage + pageNumForBox(box);
    report.problems.push_back(std::move(p));
  };
  ad.fillProblem = [&](boxid box, std::int64_t index, const FillProblem& f) {
    PreflightProblem p;
    p.kind = kindOf(f.kind);
    p.column = f.column;
    p.value = f.value;
    p.path = f.path;
    p.reason = f.kind == FillProblem::Kind::kUndecodablePicture ? "cannot be decoded"
               : f.kind == FillProblem::Kind::kMissingPicture   ? "is missing"
                                                                : f.reason;
    add(std::move(p), box, index);
  };
  for (std::int32_t k = 0; k < ad.copies; ++k) {
    firstPage = k * ad.pageCntDoc;
    pageOutputStep(&ad, firstPage);
    addMissingColumns(ad, k, add);
    for (std::size_t i = 0; i < ad.stories.size(); ++i) {
      const MyStory& s = ad.stories[i];
      const std::int64_t index = recordIndexForFrame(ad, s.frameNumber, k);
      if (!isRecord(ad, index)) continue;
      for (const TemplateKey& key : keys[i]) {
        const std::int64_t row = index + key.offset;
        if (!isRecord(ad, row) || ad.rows[static_cast<std::size_t>(row)].containsKey(key.key))
          continue;
        if (ad.rules && ad.rules->find(key.key) != ad.rules->end()) continue;
        PreflightProblem p;
        p.kind = PreflightProblem::Kind::kMissingValue;
        p.column = key.key;
        add(std::move(p), s.box, row);
      }
      if (isOverset(s.box)) {
        PreflightProblem p;
        p.kind = PreflightProblem::Kind::kOverset;
        p.characters = charactersLeftOver(s.box);
        add(std::move(p), s.box, index);
      }
    }
    for (boxid box : ad.pictureFrames) {
      const std::int64_t index = recordIndexForFrame(ad, frameNumberForFrame(box), k);
      if (!isRecord(ad, index)) continue;
      if (auto p = resolutionProblem(box)) add(std::move(*p), box, index);
    }
  }
  ad.fillProblem = nullptr;
  // The boxes without a frame number are as the template has them: the
  // fill does not touch them.
  addTemplateProblems(ad, report);
  restoreExportBoxes(ad);
  ad.pageNumbers.clear();
  addFontProblems(doc, report);
}

bool doPreflightAction(DocRef& doc, const MyTabData* tabData, const std::vector<Rule>& rules,
                       PreflightReport& report, std::function<void(const RunProgress&)> progress) {
  const double start = now();
  startRunClock();
  ActionData ad;
  if (!getDocumentActionData(doc, tabData, ad)) return false;
  RuleReport ruleReport;
  ad.rules = setupTextModel(doc, *tabData, rules, &ruleReport);
  for (const RuleFailures& f : ruleReport.rules) {
    PreflightProblem p;
    p.kind = PreflightProblem::Kind::kRule;
    p.record = f.firstRecord;
    p.column = f.rule;
    p.count = f.failedRecords;
    p.reason = f.firstError;
    if (f.stopped())
      p.reason += (p.reason.empty() ? "" : "; ") +
                  std::string("stopped after running past its time limit ") +
                  std::to_string(kMaxRuleOverruns) + " times";
    report.problems.push_back(std::move(p));
  }
  // Values the layout's text has no room for: a box showing one leaves it out.
  for (const LongValue& v :
       valuesTooLongToMerge(tabData->rows(), tabData->keys(), textRoomForDoc(doc))) {
    PreflightProblem p;
    p.kind = PreflightProblem::Kind::kLongValue;
    p.record = v.record + 1;
    p.column = v.column;
    p.characters = v.units;
    report.problems.push_back(std::move(p));
  }
  // The copies' progress goes through a request that asks only for it.
  RunRequest request;
  request.progress = std::move(progress);
  ad.request = &request;
  sCurActionData = &ad;
  preflightCopies(ad, report);
  runProgressFinished(ad);
  sCurActionData = nullptr;
  ad.request = nullptr;
  addPrintFileProblems(ad, report);
  report.seconds = now() - start;
  return true;
}

// ---------------------------------------------------------------------------
// Prepress

namespace {

// Whether the colour prints as RGB: not None or White (the paper), and of
// the RGB model in the layout's colour list.
bool isRGBColour(DocRef doc, std::int16_t id) { return id > 1 && !printColourForId(doc, id); }

std::string colourName(DocRef doc, std::int16_t id) {
  const std::optional<xt::ColourInfo> info = xt::colourInfo(xt::colourListForDoc(doc), id);
  return info ? utf8FromUTF16(info->name) : "colour " + std::to_string(id);
}

std::string millimetres(double points) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f mm", points * 25.4 / 72);
  return buf;
}

// The sides of the box that end short of its page's edges (inside, by less
// than `reach`), or that touch them when the style has no bleed.
void addBleedProblems(DocRef doc, boxid box, const xt::PrintFileSettings& s,
                      PreflightReport& report) {
  const std::int16_t page = pageNumForBox(box);
  if (page < 1) return;
  const xt::fixedrect b = xt::boxBounds(box);
  const xt::fixedrect p = xt::pageRectInSpread(doc, page);
  const double reach = s.bleed > 0 ? s.bleed : 3 * 72 / 25.4;
  constexpr double kTouch = 1e-3;
  struct Side {
    const char* name;
    double gap;  // inside the page edge, points; 0 or less: on or beyond it
  };
  const Side sides[] = {{"left", xt::fromFixed(b.left) - xt::fromFixed(p.left)},
                        {"top", xt::fromFixed(b.top) - xt::fromFixed(p.top)},
                        {"right", xt::fromFixed(p.right) - xt::fromFixed(b.right)},
                        {"bottom", xt::fromFixed(p.bottom) - xt::fromFixed(b.bottom)}};
  for (const Side& side : sides) {
    std::string reason;
    if (side.gap > kTouch && side.gap < reach)
      reason = "ends " + millimetres(side.gap) + " short of the " + side.name +
               " page edge and does not reach the bleed";
    else if (side.gap <= kTouch && s.bleed <= 0 && side.gap > -kTouch - reach)
      reason = std::string("touches the ") + side.name + " page edge, but the style has no bleed";
    if (reason.empty()) continue;
    PreflightProblem problem;
    problem.kind = PreflightProblem::Kind::kBleed;
    problem.box = xt::boxLocalId(box);
    problem.page = page;
    problem.reason = reason;
    report.problems.push_back(std::move(problem));
  }
}

}  // namespace

void addPrintFileProblems(const ActionData& ad, PreflightReport& report) {
  const OutputStyleRef style = getOutputStyleRef(ad.pdfStyleName);
  const std::optional<std::string> settings = xt::outputStylePDFSettings(style);
  if (!settings) return;
  const std::optional<xt::PrintFileSettings> s = xt::printFileSettings(*settings);
  if (!s || !s->any()) return;
  DocRef doc = ad.docRef;
  std::vector<std::int16_t> colours;
  std::vector<std::u16string> families;
  auto colourUsed = [&](boxid box, std::int16_t id, const char* where) {
    if (!s->pdfx4 || !isRGBColour(doc, id) ||
        std::find(colours.begin(), colours.end(), id) != colours.end())
      return;
    colours.push_back(id);
    PreflightProblem p;
    p.kind = PreflightProblem::Kind::kPrintColour;
    p.box = xt::boxLocalId(box);
    p.page = pageNumForBox(box);
    p.value = colourName(doc, id);
    p.column = where;
    report.problems.push_back(std::move(p));
  };
  EnumRunBoxes(doc, [&](boxid& box) {
    if (xt::boxSuppressPrint(box)) return true;
    xt::QColorRec background;
    const bool filled = xt::boxBackground(box, background) && background.colorId != 0 &&
                        background.opacity > 0 && background.shade > 0;
    if (filled) colourUsed(box, background.colorId, "background");
    const bool picture =
        xt::boxContentKind(box) == xt::kContentPicture && !xt::picturePath(box).empty();
    if (filled || picture) addBleedProblems(doc, box, *s, report);
    if (StoryRef story = xt::storyOfBox(box)) {
      const xt::StoryCollectionRef collection = xt::storyCollectionOf(story);
      for (const xt::AttrRun& run : xt::storyAttrRuns(story)) {
        const std::optional<xt::CharAttrs> attrs = xt::charAttrsById(collection, run.attrId);
        if (!attrs) continue;
        colourUsed(box, attrs->colorId, "text");
        const std::u16string family =
            xt::drawnFontFamily(attrs->font ? xt::fontNameForId(attrs->font) : u"");
        if (std::find(families.begin(), families.end(), family) != families.end()) continue;
        families.push_back(family);
        const xt::FontEmbedding e = xt::fontEmbedding(family);
        if (e == xt::FontEmbedding::kEmbedded) continue;
        PreflightProblem p;
        p.kind = PreflightProblem::Kind::kEmbedding;
        p.box = xt::boxLocalId(box);
        p.page = pageNumForBox(box);
        p.value = utf8FromUTF16(family);
        p.reason = e == xt::FontEmbedding::kBitmap ? "is a bitmap font (it would be a Type 3 font)"
                   : e == xt::FontEmbedding::kRestricted ? "has a licence that forbids embedding it"
                                                         : "has no font file";
        report.problems.push_back(std::move(p));
      }
    }
    return true;
  });
  if (s->hasMarks() && s->markWeight < kMinLineWidth) {
    PreflightProblem p;
    p.kind = PreflightProblem::Kind::kHairline;
    p.value = "the crop and registration marks";
    p.ppi = s->markWeight;
    report.problems.push_back(std::move(p));
  }
}
