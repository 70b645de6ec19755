// The page's layout as the editor shows it, read from the host's model.

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Args.h"
#include "Edit.h"
#include "Json.h"
#include "ServeRoutes.h"
#include "base/Utf.h"
#include "merge/StoryMerge.h"
#include "meta/Metadata.h"

namespace app {

namespace {

namespace fs = std::filesystem;

const char* kindName(std::int16_t kind) {
  switch (kind) {
    case xt::kContentText:
      return "text";
    case xt::kContentPicture:
      return "picture";
    case xt::kContentGroup:
      return "group";
    default:
      return "none";
  }
}

const char* alignName(xt::ParaAlign a) {
  switch (a) {
    case xt::ParaAlign::kCentre:
      return "centre";
    case xt::ParaAlign::kRight:
      return "right";
    case xt::ParaAlign::kJustified:
      return "justified";
    case xt::ParaAlign::kForced:
      return "forced";
    default:
      return "left";
  }
}

const char* valignName(xt::VerticalAlign a) {
  switch (a) {
    case xt::VerticalAlign::kCentre:
      return "centre";
    case xt::VerticalAlign::kBottom:
      return "bottom";
    case xt::VerticalAlign::kJustified:
      return "justified";
    default:
      return "top";
  }
}

// Numbers outside 1 to 3, 0 included, read as "none".
const char* fitName(std::int16_t fit) {
  switch (fit) {
    case 1:
      return "fit";
    case 2:
      return "proportional";
    case 3:
      return "fill";
    default:
      return "none";
  }
}

const char* tabKindName(xt::TabKind k) {
  switch (k) {
    case xt::TabKind::kCentre:
      return "centre";
    case xt::TabKind::kRight:
      return "right";
    case xt::TabKind::kDecimal:
      return "decimal";
    default:
      return "left";
  }
}

std::string num(xt::Fixed f) { return jsonNumber(xt::fromFixed(f)); }

// Zero stands for no character and gives an empty string. Half of a surrogate pair cannot be
// converted alone, hence the lossy conversion.
std::string utf8Char(char16_t c) {
  return c ? base::utf8FromUTF16Lossy(std::u16string(1, c)) : std::string();
}

// Joins the stops with ";", each as position:kind:align character:fill. Unused fields stay as
// empty text so the later ones keep their place: a decimal stop on "." without a fill ends in
// ":decimal:.:", a left stop filled with "." in ":left::.".
std::string tabsText(const std::vector<xt::TabStop>& tabs) {
  std::string out;
  for (const xt::TabStop& t : tabs) {
    if (!out.empty()) out += ";";
    out += num(t.position) + ":" + tabKindName(t.kind) + ":" +
           (t.kind == xt::TabKind::kDecimal ? utf8Char(t.alignOn) : std::string()) + ":" +
           utf8Char(t.fill);
  }
  return out;
}

// Text, runs and paragraphs are read from the whole story, so each box of a chain repeats them;
// the shared "story" id tells the editor that they belong together. The overset flag is handed in
// from the view's marks and not measured here, because the marks may be for a data record.
std::string textJson(boxid box, bool overset) {
  const StoryRef story = xt::storyOfBox(box);
  const xt::StoryCollectionRef collection = xt::storyCollectionOf(story);
  // The story's id: the local id of its chain's first box, shared by the chain.
  const std::vector<boxid> chain = xt::boxesOfStory(story);
  std::string out =
      "{\"story\":" + std::to_string(chain.empty() ? 0 : xt::boxLocalId(chain.front()));
  out += ",\"text\":" + jsonString(base::utf8FromUTF16Lossy(xt::storyText(story)));
  out += ",\"inset\":" + num(xt::textBoxInset(box));
  out += std::string(",\"valign\":\"") + valignName(xt::textBoxVerticalAlign(box)) + "\"";
  out += std::string(",\"overset\":") + (overset ? "true" : "false");
  out += ",\"runs\":[";
  bool first = true;
  for (const xt::AttrRun& run : xt::storyAttrRuns(story)) {
    // An id without an entry falls back to default attributes, so the run keeps its place and its
    // start and count still reach the editor.
    const xt::CharAttrs a = xt::charAttrsById(collection, run.attrId).value_or(xt::CharAttrs{});
    out += first ? "" : ",";
    first = false;
    out += "{\"start\":" + std::to_string(run.start) + ",\"count\":" + std::to_string(run.count) +
           ",\"font\":" + jsonString(base::utf8FromUTF16Lossy(xt::fontNameForId(a.font))) +
           ",\"size\":" + num(a.size) + ",\"style\":" + std::to_string(a.typeStyle) +
           ",\"colour\":" + std::to_string(a.colorId) + ",\"shade\":" + num(a.shade) +
           ",\"sheet\":" + std::to_string(a.styleSheetId) + "}";
  }
  out += "],\"paragraphs\":[";
  first = true;
  for (const xt::ParaRun& p : xt::storyParagraphs(story)) {
    const xt::ParaAttrs& a = p.attrs;
    out += first ? "" : ",";
    first = false;
    out += "{\"start\":" + std::to_string(p.start) + ",\"count\":" + std::to_string(p.count) +
           ",\"align\":\"" + alignName(a.align) + "\",\"leading\":" + num(a.leading) +
           ",\"spaceBefore\":" + num(a.spaceBefore) + ",\"spaceAfter\":" + num(a.spaceAfter) +
           ",\"leftIndent\":" + num(a.leftIndent) + ",\"rightIndent\":" + num(a.rightIndent) +
           ",\"firstIndent\":" + num(a.firstIndent) + ",\"tabs\":" + jsonString(tabsText(a.tabs)) +
           ",\"sheet\":" + std::to_string(a.styleSheetId) + "}";
  }
  return out + "]}";
}

// Works on the text of the paths alone, without touching the disk or resolving links. With folder
// /jobs/a, the path /jobs/a/pics/x.png is shown as pics/x.png, while /jobs/b/x.png would become
// ../b/x.png and is therefore shown in full.
std::string shownPath(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return path;
  const fs::path rel = fs::path(path).lexically_relative(folder);
  // The relative path is empty when none can be formed, for instance between an absolute and a
  // relative path.
  if (rel.empty() || *rel.begin() == "..") return path;
  return rel.string();
}

// Appends the box as one JSON object and, for a group, its members after it, so the editor gets a
// flat list linked by "group" and "members" ids. A group of 0 means the box is in no group and is
// written as null.
void boxJson(boxid box, const fixedrect& page, std::int32_t group, const EditView& view,
             std::string& out) {
  const std::int32_t id = xt::boxLocalId(box);
  const std::int16_t kind = xt::boxContentKind(box);
  const fixedrect r = xt::boxBounds(box);
  // The last character of out decides about the comma: none after an opening bracket, one after
  // the "}" of an earlier box. This lets the recursion share one string without a counter.
  if (!out.empty() && out.back() != '[') out += ",";
  out += "{\"id\":" + std::to_string(id) + ",\"kind\":\"" + kindName(kind) + "\"";
  // Page and box bounds are both in the spread's coordinates, so the page's corner is taken off.
  // On a right-hand page that starts at 600, a box with its left edge at 650 gets 50.
  out += ",\"top\":" + jsonNumber(xt::fixedSpan(page.top, r.top)) +
         ",\"left\":" + jsonNumber(xt::fixedSpan(page.left, r.left)) +
         ",\"bottom\":" + jsonNumber(xt::fixedSpan(page.top, r.bottom)) +
         ",\"right\":" + jsonNumber(xt::fixedSpan(page.left, r.right));
  out += std::string(",\"locked\":") + (xt::isBoxLocked(box) ? "true" : "false");
  out += ",\"group\":" + (group ? std::to_string(group) : std::string("null"));
  // Negative frame numbers are written as 0.
  out += ",\"frame\":" + std::to_string(std::max(0, frameNumberForFrame(box)));
  out += ",\"column\":" + jsonString(colNameForFrame(box));
  const bool overset = view.marks.overset.count(id) > 0;
  out += ",\"marks\":[";
  if (overset) out += "\"overset\"";
  if (view.marks.missingPicture.count(id))
    out += std::string(overset ? "," : "") + "\"missing-picture\"";
  out += "]";
  std::vector<boxid> members;
  if (kind == xt::kContentGroup) {
    members = xt::boxGroupMembers(box);
    out += ",\"members\":[";
    for (std::size_t i = 0; i < members.size(); ++i)
      out += (i ? "," : "") + std::to_string(xt::boxLocalId(members[i]));
    out += "]";
  } else if (kind == xt::kContentText) {
    out += ",\"text\":" + textJson(box, overset);
  } else if (kind == xt::kContentPicture) {
    out += ",\"picture\":{\"path\":" +
           jsonString(shownPath(xt::picturePath(box), view.projectFolder)) + ",\"fit\":\"" +
           fitName(xt::pictureFit(box)) + "\",\"page\":" + std::to_string(xt::picturePage(box)) +
           "}";
  }
  out += "}";
  // Members follow only once the group's own object is closed. They get the same page rectangle,
  // so their bounds are measured from the page and not from the group; in nested groups each box
  // names its direct parent.
  for (boxid m : members) boxJson(m, page, id, view, out);
}

// Scales each part from 0..1 to 0..255, rounding to nearest: 0.5 gives 128, written as 80. The
// clamp keeps each part at two digits, so the seven characters and the terminator just fill the
// buffer.
std::string rgb(const xt::ColourInfo& c) {
  auto byte = [](double v) { return int(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue));
  return buf;
}

}  // namespace

// Gathers the boxes of all spreads first, then tests them one by one while groups add their
// members to the end of the same list.
BoxMarks templateMarks(DocRef doc) {
  BoxMarks marks;
  std::vector<boxid> boxes;
  for (std::int16_t s = 1; s <= xt::spreadCount(doc); ++s)
    for (boxid b : xt::boxesOfSpread(doc, s)) boxes.push_back(b);
  // Goes by index and reads the size anew on each pass, since push_back below may move the storage
  // and invalidate iterators. Members that are groups themselves are reached later in the same
  // loop.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const boxid b = boxes[i];
    const std::int16_t kind = xt::boxContentKind(b);
    if (kind == xt::kContentGroup)
      for (boxid m : xt::boxGroupMembers(b)) boxes.push_back(m);
    if (kind == xt::kContentText && isOverset(b)) marks.overset.insert(xt::boxLocalId(b));
    // A picture box with no path is just empty and gets no mark; one with a path is marked when
    // the host reports an error or cannot draw the picture.
    if (kind == xt::kContentPicture && !xt::picturePath(b).empty()) {
      xt::PictureInfo info;
      if (xt::boxPictureInfo(b, info) != xt::kNoErr || !info.drawable)
        marks.missingPicture.insert(xt::boxLocalId(b));
    }
  }
  return marks;
}

// Builds the fields in one pass over the host's model and the view. Colours and style sheets are
// listed with their ids, which the runs and paragraphs of the boxes refer to.
std::string layoutFields(DocRef doc, int page, const EditView& view) {
  const auto p = static_cast<std::int16_t>(page);
  const fixedrect pageRect = xt::pageRectInSpread(doc, p);
  std::string out =
      "\"page\":" + std::to_string(page) + ",\"pageCount\":" + std::to_string(xt::pageCount(doc)) +
      ",\"width\":" + num(xt::pageWidth(doc)) + ",\"height\":" + num(xt::pageHeight(doc));
  out += std::string(",\"dirty\":") + (xt::docIsChanged(doc) ? "true" : "false");
  out += std::string(",\"canUndo\":") + (xt::undoDepth(doc) > 0 ? "true" : "false");
  out += std::string(",\"canRedo\":") + (xt::redoDepth(doc) > 0 ? "true" : "false");
  out += ",\"unit\":" + jsonString(view.unit) + ",\"record\":" + std::to_string(view.record);
  // The array is in the order top, left, bottom, right. An empty preference and one that does not
  // parse both give null.
  std::array<double, 4> m{};
  if (!view.margins.empty() && parseEditorMargins(view.margins, m))
    out += ",\"margins\":{\"top\":" + jsonNumber(m[0]) + ",\"left\":" + jsonNumber(m[1]) +
           ",\"bottom\":" + jsonNumber(m[2]) + ",\"right\":" + jsonNumber(m[3]) + "}";
  else
    out += ",\"margins\":null";
  out += ",\"colours\":[";
  bool first = true;
  for (const xt::ColourInfo& c : xt::colours(xt::colourListForDoc(doc))) {
    out += first ? "" : ",";
    first = false;
    out += "{\"id\":" + std::to_string(c.id) +
           ",\"name\":" + jsonString(base::utf8FromUTF16Lossy(c.name)) + ",\"rgb\":\"" + rgb(c) +
           "\"}";
  }
  const xt::StyleSheetsRef sheets = xt::styleSheetsForDoc(doc);
  out += "],\"charStyles\":[";
  for (std::int32_t i = 0; i < xt::charStyleCount(sheets); ++i) {
    const std::int32_t id = xt::charStyleIdAt(sheets, i);
    // A sheet that cannot be looked up is still listed, with an empty name.
    const auto sheet = xt::charStyleSheet(sheets, id);
    out += (i ? "," : "") + std::string("{\"id\":") + std::to_string(id) + ",\"name\":" +
           jsonString(sheet ? base::utf8FromUTF16Lossy(sheet->name) : std::string()) + "}";
  }
  out += "],\"paraStyles\":[";
  for (std::int32_t i = 0; i < xt::paraStyleCount(sheets); ++i) {
    const std::int32_t id = xt::paraStyleIdAt(sheets, i);
    const auto sheet = xt::paraStyleSheet(sheets, id);
    out += (i ? "," : "") + std::string("{\"id\":") + std::to_string(id) + ",\"name\":" +
           jsonString(sheet ? base::utf8FromUTF16Lossy(sheet->name) : std::string()) + "}";
  }
  out += "],\"columns\":[";
  for (std::size_t i = 0; i < view.columns.size(); ++i)
    out += (i ? "," : "") + jsonString(view.columns[i]);
  out += "],\"boxes\":[";
  // A spread can hold several pages, so its boxes are filtered by page below. The members of a
  // group get no test of their own and come along with it. Without a valid spread the list stays
  // empty.
  const std::int16_t spread = xt::spreadOfPage(doc, p);
  // The leading bracket makes boxJson leave out the comma before the first box. It is cut off
  // again when the list is appended, because out already has its own.
  std::string boxes = "[";
  if (spread > 0)
    for (boxid box : xt::boxesOfSpread(doc, spread))
      if (xt::pageOfBox(box) == p) boxJson(box, pageRect, 0, view, boxes);
  out += boxes.substr(1) + "]";
  return out;
}

// Asks fontconfig's current configuration for all fonts with an empty pattern, fetching only the
// family property, and takes the first family name of each.
std::vector<std::string> fontFamilies() {
  std::vector<std::string> out;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  if (fonts) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      // The name belongs to the font set, so it is copied into a std::string before the set is
      // destroyed.
      if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
        out.emplace_back(reinterpret_cast<const char*>(family));
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace app
