// The editor's edits. Each op reads and checks all its fields first, then
// makes its host requests inside one command sequence, so the host's undo
// takes it back as one step. The layout's rules (what a box may be, where a
// text run starts, what a paragraph attribute may hold) are the host's: an
// op that the host refuses answers 409, and the sequence it began is undone.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Args.h"
#include "Edit.h"
#include "HostSession.h"
#include "ServeSafety.h"
#include "base/Utf.h"
#include "merge/StoryMerge.h"
#include "meta/FrameNumbers.h"
#include "meta/Metadata.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// Coordinates a request may name, in points from the page's corner.
constexpr double kMinCoordinate = -xt::kMaxPagePoints;
// A page of the largest size spans 0 to kMaxPagePoints, so the two limits leave a box room for one
// more such page on either side of it.
constexpr double kMaxCoordinate = 2 * xt::kMaxPagePoints;
constexpr double kMaxFontSize = 1000;
constexpr long long kMaxFrameNumber = 99999;

// The fields of a request, read with the one number parsers; the first
// problem is kept.
class Reader {
 public:
  // Holds references, not copies: the fields must outlive the reader, which matters where
  // insertFieldAt builds a second one on a local map.
  Reader(const EditFields& fields, DocRef doc) : fields_(fields), doc_(doc) {}

  // True for a field that is present but empty. setPicture, editText and formatParagraphs rely on
  // that difference: an empty path, text or tabs field is a request in itself.
  bool has(const char* name) const { return fields_.count(name) > 0; }
  const EditFields& fields() const { return fields_; }
  // An absent field reads as an empty string and records no problem, so an op that must tell
  // absent from empty asks has() as well.
  std::string text(const char* name) const {
    const auto it = fields_.find(name);
    return it == fields_.end() ? std::string() : it->second;
  }
  // For a field the op cannot do without: absence is a problem here. An empty result always comes
  // with a recorded problem, so once ok() holds the op may dereference what this returned.
  std::optional<double> decimal(const char* name, double min, double max) {
    // The comma expression records the problem first and then yields nullopt as the value
    // returned.
    if (!has(name)) return fail(std::string(name) + " is missing"), std::nullopt;
    std::string why;
    auto v = parseDecimal(text(name), min, max, name, &why);
    if (!v) fail(why);
    return v;
  }
  std::optional<long long> whole(const char* name, long long min, long long max) {
    if (!has(name)) return fail(std::string(name) + " is missing"), std::nullopt;
    std::string why;
    auto v = parseNumber(text(name), min, max, name, &why);
    if (!v) fail(why);
    return v;
  }
  // An optional number: none when absent (no problem) or bad (a problem).
  std::optional<double> maybeDecimal(const char* name, double min, double max) {
    // Since an absent field and a bad one both give nullopt, only ok() tells them apart. Callers
    // check it before they take an empty value to mean "leave this as it is".
    return has(name) ? decimal(name, min, max) : std::nullopt;
  }
  // A box of the layout named by its id.
  boxid box(const char* name = "id") {
    // The upper bound keeps the id within 32 bits, so the cast below loses nothing.
    const auto id = whole(name, 1, 1LL << 30);
    // whole() has already recorded why; adding a message here would have no effect.
    if (!id) return nullptr;
    boxid b = xt::boxWithLocalId(doc_, static_cast<std::int32_t>(*id));
    if (!b) fail("no box with id " + std::to_string(*id));
    return b;
  }
  // Boxes named by a comma-separated list of ids, each once.
  std::vector<boxid> boxes(const char* name = "ids") {
    // On success the list holds at least one box, because the first turn of the loop either adds
    // one or fails. The ops count on this when they call boxes.front() after checking ok().
    std::vector<boxid> out;
    if (!has(name)) return fail(std::string(name) + " is missing"), out;
    std::string list = text(name);
    std::size_t from = 0;
    // The comparison is <= so that the piece after a trailing comma is parsed too: for "3," the
    // second turn starts at 2, the string's size, and hands an empty piece to the parser instead
    // of passing over it.
    while (from <= list.size()) {
      std::size_t comma = list.find(',', from);
      if (comma == std::string::npos) comma = list.size();
      std::string why;
      const auto id = parseNumber(list.substr(from, comma - from), 1, 1LL << 30, name, &why);
      if (!id) return fail(why), std::vector<boxid>{};
      boxid b = xt::boxWithLocalId(doc_, static_cast<std::int32_t>(*id));
      if (!b) return fail("no box with id " + std::to_string(*id)), std::vector<boxid>{};
      // A repeated id would otherwise be acted on twice, for example moved by twice the offset in
      // setBounds or copied twice in duplicateBoxes. The order of first mention is kept.
      if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
      from = comma + 1;
    }
    return out;
  }
  // One of the names, its index; none (a problem) for another word.
  std::optional<int> choice(const char* name, std::initializer_list<const char*> names) {
    // An absent field reads as "" and matches no name, so it is a problem too. Callers for whom
    // the field is optional ask has() before they call this.
    const std::string v = text(name);
    int i = 0;
    // The index is the result, and callers cast it to a host enum or use it in a table. The order
    // of the names passed in is therefore part of the contract and cannot be changed for looks.
    for (const char* n : names) {
      if (v == n) return i;
      ++i;
    }
    std::string list;
    for (const char* n : names) list += (list.empty() ? "" : ", ") + std::string(n);
    fail(std::string(name) + " must be one of " + list);
    return std::nullopt;
  }
  // Later problems are dropped, so an op can read all its fields in a row and check ok() once; the
  // answer then names the earliest thing that was wrong.
  void fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const EditFields& fields_;
  DocRef doc_;
  std::string error_;
};

// 400 is for a request that is wrong in itself, such as a missing field or an unknown id; 409
// below is for a sound request that the layout's present state or the host does not allow.
EditResult bad(const std::string& why) { return {400, why}; }
EditResult refused(const std::string& why) { return {409, why}; }

// One undo step: the op's requests between begin and end. A refused op is
// taken back whole, leaving no step behind.
class Step {
 public:
  // The sequence starts with the object, so an op declares its Step only when it is about to make
  // host requests. A return before that point opens no sequence at all.
  Step() { xt::beginCommandSequence(); }
  // Ends the sequence on every way out of the op that did not go through undo(), so a plain return
  // of the result is what keeps the changes.
  ~Step() {
    if (open_) xt::endCommandSequence();
  }
  // Written as "return step.undo(...)": the sequence is abandoned first, and clearing open_ then
  // keeps the destructor from ending a sequence that is already gone.
  EditResult undo(const std::string& why) {
    if (open_) xt::abandonCommandSequence();
    open_ = false;
    return refused(why);
  }

 private:
  bool open_ = true;
};

// Requests give coordinates from a page's corner while boxes are placed in spread coordinates;
// this rectangle supplies the origin to convert between them.
fixedrect pageRect(DocRef doc, int page) {
  return xt::pageRectInSpread(doc, static_cast<std::int16_t>(page));
}

// Adds in 64 bits and clamps afterwards, so an origin near the end of the Fixed range cannot wrap
// round to the other side.
xt::Fixed fixedAt(xt::Fixed origin, double points) {
  return xt::clampFixed(std::int64_t(origin) + std::int64_t(xt::toFixed(points)));
}

// Moves a box and, for a group, its members along.
HostErr moveBox(boxid box, std::int64_t dh, std::int64_t dv) {
  // A nonzero result is a failure. Members may already have moved by then, so callers must run
  // this inside a Step and undo it.
  const fixedrect r = xt::boxBounds(box);
  // Tested before anything is changed. Without it the clamped offset at the end could squash the
  // box against the range's edge instead of moving it whole.
  if (!xt::rectFitsOffset(r, dh, dv)) return xt::kErrLimit;
  // The call recurses, so groups within groups move by the same offset. Members go only when the
  // box is itself a group, and the box's own bounds are set last.
  for (boxid m : xt::boxGroupMembers(box))
    if (xt::boxContentKind(box) == xt::kContentGroup)
      if (HostErr e = moveBox(m, dh, dv)) return e;
  return xt::setBoxBounds(box, xt::offsetRectClamped(r, dh, dv));
}

std::string boxText(boxid box) { return "box " + std::to_string(xt::boxLocalId(box)); }

// A file a request names: relative paths are taken from the project's folder.
std::optional<std::string> requestFile(const std::string& asked, const EditView& view,
                                       const AllowedFolders& folders) {
  if (asked.empty()) return std::nullopt;
  // The joined path may still lead out of the folder, through ".." for instance, so it is not used
  // directly: what callers open is the path that folders.resolve() answers, and none means the
  // request is refused.
  const std::string path =
      fs::path(asked).is_absolute() ? asked : (fs::path(view.projectFolder) / asked).string();
  return folders.resolve(path);
}

// The result can be shorter than the text sent: "a\r\nb\nc" becomes "a\rb\rc", five units from
// six. Positions after an insertion must be counted from this result.
std::u16string storyUnits(const std::string& text) {
  std::u16string units = base::utf16FromUTF8Lossy(text);
  // A line break the browser sends is the host's paragraph return.
  std::u16string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Only the \r of a \r\n pair is skipped, as the \n after it becomes the paragraph return. A
    // lone \r is kept, and the bound on i covers a \r at the very end.
    if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;
    out += units[i] == u'\n' ? u'\r' : units[i];
  }
  return out;
}

// A text box named by id, its story and a range of it.
struct TextTarget {
  // The story stays null until the box has been found to be a text box, and start never exceeds
  // end.
  boxid box = nullptr;
  StoryRef story = nullptr;
  std::int32_t start = 0, end = 0;
};

// Problems go to the reader, and what is returned then is only partly filled, so callers must
// check r.ok() before using it. A null "to" asks for a caret, with end equal to start.
TextTarget textTarget(Reader& r, const char* from, const char* to) {
  TextTarget t;
  t.box = r.box();
  if (!t.box) return t;
  // Checked before the story is asked for, since the length and the range checks below need a text
  // box's story.
  if (xt::boxContentKind(t.box) != xt::kContentText) {
    r.fail(boxText(t.box) + " is no text box");
    return t;
  }
  t.story = xt::storyOfBox(t.box);
  const std::int32_t length = xt::getStoryLen(t.story);
  // The length itself is allowed: it is the caret position after the last character.
  const auto start = r.whole(from, 0, length);
  if (!start) return t;
  t.start = t.end = static_cast<std::int32_t>(*start);
  if (to) {
    // The lower bound is the start just read, so a reversed range such as 9 to 4 is reported as a
    // bad field and is not swapped.
    const auto end = r.whole(to, *start, length);
    if (end) t.end = static_cast<std::int32_t>(*end);
  }
  return t;
}

std::optional<xt::TabKind> tabKind(const std::string& s) {
  if (s == "left") return xt::TabKind::kLeft;
  if (s == "centre") return xt::TabKind::kCentre;
  if (s == "right") return xt::TabKind::kRight;
  if (s == "decimal") return xt::TabKind::kDecimal;
  return std::nullopt;
}

// "position:kind:char:fill;..." (docs/serve-editor.md); the stops' own
// rules (ascending, in range) are the host's.
bool parseTabs(const std::string& text, std::vector<xt::TabStop>& tabs, std::string& why) {
  // The loop uses <, so empty text gives no stops and succeeds, and a trailing ";" is allowed. For
  // example "72:decimal:.:;144:right::." gives a decimal stop at 72 aligned on "." without a fill,
  // then a right stop at 144 filled with ".".
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t semi = text.find(';', from);
    if (semi == std::string::npos) semi = text.size();
    std::vector<std::string> parts;
    std::size_t p = from;
    for (int i = 0; i < 3; ++i) {
      const std::size_t colon = text.find(':', p);
      // A colon beyond the semicolon belongs to the next stop. In "72:left;144:right::" the second
      // search from 3 finds the colon at 11, past the semicolon at 7, so the first stop is
      // reported as incomplete.
      if (colon == std::string::npos || colon > semi) {
        why = "a tab stop is written position:kind:char:fill";
        return false;
      }
      parts.push_back(text.substr(p, colon - p));
      p = colon + 1;
    }
    // The last part runs to the semicolon whatever it holds, so a fill may itself be a colon:
    // "36:left:::" has an empty char and the fill ":". The char before it cannot be one.
    parts.push_back(text.substr(p, semi - p));
    xt::TabStop stop;
    const auto pos = parseDecimal(parts[0], 0, xt::kMaxPagePoints, "a tab's position", &why);
    const auto kind = tabKind(parts[1]);
    const std::u16string alignOn = base::utf16FromUTF8Lossy(parts[2]);
    const std::u16string fill = base::utf16FromUTF8Lossy(parts[3]);
    // Tested before the kind so that the number parser's own message in why is not overwritten by
    // the general one below.
    if (!pos) return false;
    // Sizes are in UTF-16 units, so a character outside the basic plane counts as two and is
    // turned down.
    if (!kind || alignOn.size() > 1 || fill.size() > 1) {
      why = "a tab stop's kind is left, centre, right or decimal, its char and fill one character";
      return false;
    }
    stop.position = xt::toFixed(*pos);
    stop.kind = *kind;
    // Without a char the stop keeps TabStop's default for alignOn, whereas an empty fill is set to
    // 0 explicitly.
    if (!alignOn.empty()) stop.alignOn = alignOn[0];
    stop.fill = fill.empty() ? 0 : fill[0];
    // Stops are appended as they are read, so after a failure the vector may hold the earlier
    // ones; it is to be used only when the result is true.
    tabs.push_back(stop);
    from = semi + 1;
  }
  return true;
}

bool isColumn(const EditView& view, const std::string& column) {
  return std::find(view.columns.begin(), view.columns.end(), column) != view.columns.end();
}

// The box's place in its spread's list, counted from 0. orderBoxes takes a higher index as nearer
// the front.
std::int32_t stackIndex(boxid box) {
  const auto list = xt::boxesOfSpread(xt::docForBox(box), xt::spreadOfBox(box));
  return std::int32_t(std::find(list.begin(), list.end(), box) - list.begin());
}

// The layout's boxes that show an artwork page: locked picture boxes named so.
bool isArtworkBox(boxid box) {
  // All three conditions must hold, with the name tested at its beginning only. An artwork box
  // that was unlocked or renamed is therefore an ordinary box to setArtwork, which leaves it in
  // place.
  return xt::isBoxLocked(box) && xt::boxContentKind(box) == xt::kContentPicture &&
         base::utf8FromUTF16Lossy(xt::boxName(box)).rfind("Artwork page ", 0) == 0;
}

// --- the ops; each gets the checked reader and answers the result --------

EditResult createBox(DocRef doc, Reader& r) {
  // The index picks from kKinds below, so the two lists must keep the same order.
  const auto kind = r.choice("kind", {"none", "text", "picture"});
  const auto page = r.whole("page", 1, xt::pageCount(doc));
  const auto top = r.decimal("top", kMinCoordinate, kMaxCoordinate);
  const auto left = r.decimal("left", kMinCoordinate, kMaxCoordinate);
  const auto bottom = r.decimal("bottom", kMinCoordinate, kMaxCoordinate);
  const auto right = r.decimal("right", kMinCoordinate, kMaxCoordinate);
  if (!r.ok()) return bad(r.error());
  // Equal edges are refused as well. The test comes after the ok() check because it dereferences
  // the four values.
  if (*bottom <= *top || *right <= *left) return bad("the box must have a width and a height");
  static constexpr std::int16_t kKinds[] = {xt::kContentNone, xt::kContentText,
                                            xt::kContentPicture};
  // Vertical edges are offset from the page's top and horizontal ones from its left: with the
  // page's left at 600 points, a left of 20 lands at 620 in the spread.
  const fixedrect p = pageRect(doc, int(*page));
  const fixedrect bounds{fixedAt(p.top, *top), fixedAt(p.left, *left), fixedAt(p.top, *bottom),
                         fixedAt(p.left, *right)};
  Step step;
  xt::BoxSpecRef spec = xt::newBoxSpec(doc, kKinds[*kind], 5);
  xt::setBoxSpecBounds(spec, bounds);
  boxid box = xt::createBox(spec, xt::spreadOfPage(doc, static_cast<std::int16_t>(*page)));
  // Disposed before the box is tested, so the spec is released on the failing path too.
  xt::disposeBoxSpec(spec);
  if (!box) return step.undo("the layout takes no further box");
  xt::xtSetCurBox(box);
  EditResult result;
  result.page = int(*page);
  // The id goes back to the caller, which had no way to name the new box until now.
  result.made = {xt::boxLocalId(box)};
  return result;
}

EditResult setBounds(DocRef doc, Reader& r) {
  const std::vector<boxid> boxes = r.boxes();
  // One edge is enough to choose absolute mode, in which dx and dy are not even read. Without any
  // edge the boxes are moved by dx and dy.
  const bool absolute = r.has("top") || r.has("left") || r.has("bottom") || r.has("right");
  const auto dx = absolute ? std::nullopt : r.maybeDecimal("dx", -kMaxCoordinate, kMaxCoordinate);
  const auto dy = absolute ? std::nullopt : r.maybeDecimal("dy", -kMaxCoordinate, kMaxCoordinate);
  const auto top = r.maybeDecimal("top", kMinCoordinate, kMaxCoordinate);
  const auto left = r.maybeDecimal("left", kMinCoordinate, kMaxCoordinate);
  const auto bottom = r.maybeDecimal("bottom", kMinCoordinate, kMaxCoordinate);
  const auto right = r.maybeDecimal("right", kMinCoordinate, kMaxCoordinate);
  if (!r.ok()) return bad(r.error());
  if (absolute && boxes.size() != 1) return bad("top, left, bottom and right name one box");
  // Every box is checked before the first one moves, so one locked box refuses the whole request.
  for (boxid b : boxes)
    if (xt::isBoxLocked(b)) return refused(boxText(b) + " is locked");
  EditResult result;
  result.page = xt::pageOfBox(boxes.front());
  Step step;
  if (!absolute) {
    // An absent offset counts as 0, so a request with dx alone moves the boxes sideways only.
    const std::int64_t dh = xt::toFixed(dx.value_or(0)), dv = xt::toFixed(dy.value_or(0));
    for (boxid b : boxes)
      if (moveBox(b, dh, dv)) return step.undo(boxText(b) + " cannot move that far");
    return result;
  }
  boxid b = boxes.front();
  const fixedrect p = pageRect(doc, result.page);
  // Starts from the present bounds, so edges that were not named stay put: a box from 100 to 200
  // down the page with bottom=250 alone becomes 100 to 250.
  fixedrect n = xt::boxBounds(b);
  if (top) n.top = fixedAt(p.top, *top);
  if (left) n.left = fixedAt(p.left, *left);
  if (bottom) n.bottom = fixedAt(p.top, *bottom);
  if (right) n.right = fixedAt(p.left, *right);
  // Tested on the merged rectangle, as a single edge can cross one that was not named: top=220 on
  // a box whose bottom is at 200 is turned down here.
  if (n.bottom <= n.top || n.right <= n.left) return bad("the box must have a width and a height");
  const fixedrect o = xt::boxBounds(b);
  // Setting a group's bounds alone would leave its members behind, so equal sizes are required and
  // the change is made as a move by the difference of the corners, which takes the members along.
  if (xt::boxContentKind(b) == xt::kContentGroup) {
    if (n.bottom - n.top != o.bottom - o.top || n.right - n.left != o.right - o.left)
      return refused("a group is moved, not resized");
    if (moveBox(b, std::int64_t(n.left) - o.left, std::int64_t(n.top) - o.top))
      return step.undo(boxText(b) + " cannot move that far");
  } else if (xt::setBoxBounds(b, n)) {
    return step.undo(boxText(b) + ": the host refused the bounds");
  }
  return result;
}

EditResult deleteBoxes(DocRef doc, Reader& r) {
  const std::vector<boxid> boxes = r.boxes();
  if (!r.ok()) return bad(r.error());
  for (boxid b : boxes)
    if (xt::isBoxLocked(b)) return refused(boxText(b) + " is locked");
  EditResult result;
  // Asked before the deletion, when the box still has a page.
  result.page = xt::pageOfBox(boxes.front());
  Step step;
  // A box deleted earlier in the loop may have taken a later one in the list with it; boxExists
  // passes over such a box so that it does not count as a refusal.
  for (boxid b : boxes)
    if (xt::boxExists(b) && xt::deleteBox(b)) return step.undo(boxText(b) + " cannot be deleted");
  return result;
}

EditResult duplicateBoxes(DocRef doc, Reader& r) {
  const std::vector<boxid> boxes = r.boxes();
  const auto dx = r.maybeDecimal("dx", -kMaxCoordinate, kMaxCoordinate);
  const auto dy = r.maybeDecimal("dy", -kMaxCoordinate, kMaxCoordinate);
  if (!r.ok()) return bad(r.error());
  EditResult result;
  result.page = xt::pageOfBox(boxes.front());
  Step step;
  for (boxid b : boxes) {
    const fixedrect o = xt::boxBounds(b);
    // The sum is made in 64 bits and tested, not clamped: a copy that cannot go where it was asked
    // for refuses the op and is not put somewhere nearer.
    const std::int64_t left = std::int64_t(o.left) + xt::toFixed(dx.value_or(0));
    const std::int64_t top = std::int64_t(o.top) + xt::toFixed(dy.value_or(0));
    if (!xt::fitsFixed(left) || !xt::fitsFixed(top) ||
        xt::duplicateBox(b, doc, xt::spreadOfBox(b), xt::Fixed(left), xt::Fixed(top)))
      return step.undo(boxText(b) + " cannot be copied there");
    // The new box is read back as the current box, so this must come straight after the
    // duplication, before the next turn makes another copy current. The ids are in the order the
    // boxes were named.
    result.made.push_back(xt::boxLocalId(xt::xtGetCurBox()));
  }
  return result;
}

EditResult groupBoxes(DocRef doc, Reader& r) {
  const std::vector<boxid> boxes = r.boxes();
  if (!r.ok()) return bad(r.error());
  // Counted after repeats were dropped, so ids=5,5 is one box and is turned down.
  if (boxes.size() < 2) return bad("a group takes two boxes or more");
  EditResult result;
  result.page = xt::pageOfBox(boxes.front());
  Step step;
  boxid group = xt::groupBoxes(boxes);
  if (!group)
    return step.undo("the boxes cannot be grouped (they lie on one spread, on their own)");
  result.made = {xt::boxLocalId(group)};
  return result;
}

EditResult ungroupBox(DocRef doc, Reader& r) {
  boxid box = r.box();
  if (!r.ok()) return bad(r.error());
  if (xt::boxContentKind(box) != xt::kContentGroup) return bad(boxText(box) + " is no group");
  EditResult result;
  // Read while the group still exists; ungroupBox may take the box away.
  result.page = xt::pageOfBox(box);
  Step step;
  if (xt::ungroupBox(box)) return step.undo(boxText(box) + " cannot be taken apart");
  return result;
}

EditResult lockBoxes(DocRef doc, Reader& r) {
  // Unlike setBounds and deleteBoxes, this does not turn away locked boxes, or there would be no
  // way to unlock one.
  const std::vector<boxid> boxes = r.boxes();
  const auto locked = r.whole("locked", 0, 1);
  if (!r.ok()) return bad(r.error());
  EditResult result;
  result.page = xt::pageOfBox(boxes.front());
  Step step;
  for (boxid b : boxes)
    if (xt::setBoxLocked(b, *locked == 1)) return step.undo(boxText(b) + " cannot be locked");
  return result;
}

EditResult orderBoxes(DocRef doc, Reader& r) {
  // Not const, because the order in which the boxes are moved is worked out in place below.
  std::vector<boxid> boxes = r.boxes();
  const auto where = r.choice("where", {"front", "back", "forward", "backward"});
  if (!r.ok()) return bad(r.error());
  for (boxid b : boxes)
    if (xt::spreadOfBox(b) <= 0 || xt::boxContentKind(b) < 0 || stackIndex(b) < 0)
      return bad(boxText(b) + " is not on a spread of its own");
  // The index is cast straight to the enum, so the words above must stay in StackMove's order.
  const auto move = static_cast<xt::StackMove>(*where);
  // Boxes keep their order among themselves: those nearest the move's end go first.
  const bool up = move == xt::StackMove::kFront || move == xt::StackMove::kForward;
  // For a move by one place the box furthest along has to go first. With boxes at 2 and 3 moved
  // forward, 3 makes way and then 2 follows; the other way round, 2 would pass 3 and their order
  // would change.
  std::stable_sort(boxes.begin(), boxes.end(), [up](boxid a, boxid b) {
    return up ? stackIndex(a) > stackIndex(b) : stackIndex(a) < stackIndex(b);
  });
  // A move to the very front or back puts each box beyond the ones moved before, so the order is
  // turned round. For boxes at 1 and 4 sent to the front, 1 goes first and 4 then lands above it,
  // as it was.
  if (move == xt::StackMove::kFront || move == xt::StackMove::kBack)
    std::reverse(boxes.begin(), boxes.end());
  EditResult result;
  // The list has been sorted by now, so this is the page of the first box to be moved, not
  // necessarily of the first one named.
  result.page = xt::pageOfBox(boxes.front());
  Step step;
  for (boxid b : boxes)
    if (xt::moveBoxInStack(b, move))
      return step.undo(boxText(b) + " is not on a spread of its own");
  return result;
}

EditResult frameBox(DocRef doc, Reader& r) {
  boxid box = r.box();
  const auto frame = r.whole("frame", 0, kMaxFrameNumber);
  if (!r.ok()) return bad(r.error());
  if (!isMyFrame(box)) return refused(boxText(box) + " cannot carry a frame number");
  EditResult result;
  result.page = xt::pageOfBox(box);
  Step step;
  // This call answers true on success, the opposite of the host calls elsewhere, where nonzero is
  // an error.
  if (!setFrameNumberForFrame2(box, int(*frame)))
    return step.undo(boxText(box) + ": the frame number was not stored");
  return result;
}

// A digit key with the boxes selected: the plug-in's keyboard hook numbers
// them, as in the host's page view.
EditResult keyBoxes(DocRef doc, Reader& r) {
  const std::vector<boxid> boxes = r.boxes();
  const std::string key = r.text("key");
  // The size is tested first, which makes key[0] valid. The problem goes through the reader, so an
  // earlier one with the ids is still the one reported.
  if (key.size() != 1 || key[0] < '0' || key[0] > '9') r.fail("key must be a digit");
  if (!r.ok()) return bad(r.error());
  EditResult result;
  result.page = xt::pageOfBox(boxes.front());
  Step step;
  // The key press carries no boxes; the hook finds them through the selection, which must be set
  // first.
  xt::selectBoxes(boxes);
  if (!xt::hostKeyPress(char16_t(key[0]))) return step.undo("the key was not taken");
  return result;
}

EditResult tagBox(DocRef doc, Reader& r, const EditView& view) {
  boxid box = r.box();
  const std::string column = r.text("column");
  if (!r.ok()) return bad(r.error());
  if (!isColumn(view, column)) return bad("no column '" + column + "' in the data");
  const std::int16_t kind = xt::boxContentKind(box);
  if (kind == xt::kContentText) return bad(boxText(box) + " takes fields in its text (text.field)");
  if (kind == xt::kContentGroup) return bad(boxText(box) + " is a group");
  // For an empty-content box "BGTop" would pass and "Price" would not. Picture boxes take any
  // column of the data.
  if (kind == xt::kContentNone && column.rfind("BG", 0) != 0)
    return refused("a colour box takes only columns whose name starts with BG");
  EditResult result;
  result.page = xt::pageOfBox(box);
  Step step;
  // The palette's double-click on a column with the box selected.
  xt::xtSetCurBox(box);
  DocRef front = doc;
  setPlaceholder(front, column);
  // setPlaceholder's outcome is not taken from the call, so the tag is read back from the box and
  // compared.
  if (colNameForFrame(box) != column) return step.undo(boxText(box) + " was not tagged");
  return result;
}

EditResult textBox(DocRef doc, Reader& r) {
  boxid box = r.box();
  const auto inset = r.maybeDecimal("inset", 0, xt::kMaxPagePoints);
  const auto valign =
      r.has("valign") ? r.choice("valign", {"top", "centre", "bottom", "justified"}) : std::nullopt;
  if (!r.ok()) return bad(r.error());
  if (xt::boxContentKind(box) != xt::kContentText) return bad(boxText(box) + " is no text box");
  EditResult result;
  result.page = xt::pageOfBox(box);
  Step step;
  // Tests whether the field was given, not its value, so an inset of 0 is applied. The alignment
  // below follows the same rule, and its words must stay in VerticalAlign's order.
  if (inset && xt::setTextBoxInset(box, xt::toFixed(*inset)))
    return step.undo("the host refused the inset");
  if (valign && xt::setTextBoxVerticalAlign(box, static_cast<xt::VerticalAlign>(*valign)))
    return step.undo("the host refused the alignment");
  return result;
}

EditResult setPicture(DocRef doc, Reader& r, const EditView& view, const AllowedFolders& folders) {
  boxid box = r.box();
  const auto fit =
      r.has("fit") ? r.choice("fit", {"none", "fit", "proportional", "fill"}) : std::nullopt;
  // The page of the picture file to show, not a page of the layout. The bound only keeps the
  // number in range; whether the file has such a page is left to the host.
  const auto page = r.has("page") ? r.whole("page", 1, 1 << 20) : std::nullopt;
  if (!r.ok()) return bad(r.error());
  if (xt::boxContentKind(box) != xt::kContentPicture)
    return bad(boxText(box) + " is no picture box");
  std::optional<std::string> path;
  // The path has three cases: absent keeps the present picture, empty takes it out, and anything
  // else is resolved and imported.
  if (r.has("path") && !r.text("path").empty()) {
    path = requestFile(r.text("path"), view, folders);
    if (!path) return {403, "not a file of the project's folders"};
    xt::PictureInfo info;
    // The file is looked at before the Step begins, so one that cannot be drawn is refused while
    // the box still has its old picture.
    if (xt::pictureFileInfo(*path, info) != xt::kNoErr || !info.drawable)
      return refused(r.text("path") + ": " +
                     (info.problem.empty() ? "not a picture" : info.problem));
  }
  EditResult result;
  result.page = xt::pageOfBox(box);
  Step step;
  if (r.has("path") && !path) {
    if (xt::clearPicture(box)) return step.undo("the picture cannot be taken out");
  } else if (path) {
    XReadStreamRef stream = xt::openFileForReading(*path);
    const HostErr e = xt::importPicture(box, stream, kPictureImportFlags);
    // Closed before the result is looked at, so a failed import does not leave the stream open.
    xt::closeReadStream(stream);
    if (e) return step.undo(r.text("path") + ": the host cannot import it");
  }
  // Fit and page come after the import so that they apply to the new picture. The word's index is
  // the number given to the host: none is 0, fit 1, proportional 2 and fill 3.
  if (fit && xt::setPictureFit(box, std::int16_t(*fit), 0)) return step.undo("the fit was refused");
  if (page && xt::setPicturePage(box, std::int32_t(*page)))
    return step.undo("the page was refused");
  return result;
}

EditResult editText(DocRef doc, Reader& r, const std::string& op) {
  // An insertion has only a position, so its range is empty; deletion and replacement name both
  // ends.
  const bool range = op != "text.insert";
  TextTarget t = textTarget(r, range ? "start" : "pos", range ? "end" : nullptr);
  // Only absence is a problem. An empty text is accepted, which makes a replacement with it a
  // plain deletion.
  if (op != "text.delete" && !r.has("text")) r.fail("text is missing");
  if (!r.ok()) return bad(r.error());
  const std::u16string units = storyUnits(r.text("text"));
  EditResult result;
  result.page = xt::pageOfBox(t.box);
  Step step;
  if (range && t.end > t.start && xt::deleteStoryRange(t.story, t.start, t.end))
    return step.undo("the text cannot be deleted");
  if (!units.empty()) {
    // The start is still a valid position after the deletion, because only characters from there
    // on were removed. Replacing 4 to 9 with "ab" deletes five characters, inserts at 4 and leaves
    // the caret at 6.
    const HostErr e = xt::insertStoryChars(t.story, t.start, units);
    // Running into the size limit is told apart from other failures because the user can act on it
    // by shortening the text.
    if (e == xt::kErrLimit) return step.undo("the layout's text would pass its limit");
    if (e) return step.undo("the text cannot be inserted");
    xt::noteStoryChange(t.story, t.start, std::int32_t(units.size()), 1);
  }
  xt::setStorySelection(t.story, t.start + std::int32_t(units.size()),
                        t.start + std::int32_t(units.size()));
  return result;
}

EditResult formatChars(DocRef doc, Reader& r) {
  TextTarget t = textTarget(r, "start", "end");
  std::optional<std::int16_t> font;
  if (r.has("font")) {
    const std::u16string family = base::utf16FromUTF8Lossy(r.text("font"));
    if (family.empty())
      r.fail("font is empty");
    else
      font = xt::fontIdForName(family);
  }
  const auto size = r.maybeDecimal("size", 1, kMaxFontSize);
  std::optional<long long> style, colour;
  if (r.has("style")) style = r.whole("style", 0, 15);
  if (r.has("colour")) colour = r.whole("colour", 0, 32767);
  const auto shade = r.maybeDecimal("shade", 0, 1);
  if (!r.ok()) return bad(r.error());
  // The id must be in this document's own colour list, and it is checked before the Step so that
  // an unknown one changes nothing.
  if (colour && !xt::colourInfo(xt::colourListForDoc(doc), std::int16_t(*colour)))
    return bad("no colour with id " + std::to_string(colour.value_or(0)));
  EditResult result;
  result.page = xt::pageOfBox(t.box);
  Step step;
  const xt::StoryCollectionRef collection = xt::storyCollectionOf(t.story);
  // Goes run by run, so attributes the request does not name keep each run's own value: making 5
  // to 12 larger over the runs 0 to 8 and 8 to 20 formats 5 to 8 and 8 to 12 separately, and a
  // bold part stays bold.
  for (const xt::AttrRun& run : xt::storyAttrRuns(t.story)) {
    const std::int32_t from = std::max(run.start, t.start);
    const std::int32_t to = std::min(run.start + run.count, t.end);
    // Runs outside the range drop out here. For a caret this holds for every run, so the op then
    // changes no characters.
    if (from >= to) continue;
    xt::CharAttrs a = xt::charAttrsById(collection, run.attrId).value_or(xt::CharAttrs{});
    if (font) a.font = *font;
    if (size) a.size = xt::toFixed(*size);
    if (style) a.typeStyle = std::int16_t(*style);
    if (colour) a.colorId = std::int16_t(*colour);
    if (shade) a.shade = xt::toFixed(*shade);
    if (xt::applyCharAttrs(t.story, from, to, a)) return step.undo("the host refused the format");
  }
  xt::noteStoryChange(t.story, t.start, t.end - t.start, 2);
  return result;
}

// The paragraphs a range touches (a caret: its own).
std::vector<xt::ParaRun> touchedParagraphs(StoryRef story, std::int32_t start, std::int32_t end) {
  std::vector<xt::ParaRun> out;
  for (const xt::ParaRun& p : xt::storyParagraphs(story)) {
    // Ranges are half-open. With paragraphs 0 to 5 and 5 to 9 in a story of 9, a caret at 5
    // belongs to the second, one at 9 also does through the story-end test, and a range of 3 to 5
    // touches only the first.
    const std::int32_t pend = p.start + p.count;
    if (start == end ? (start >= p.start && (start < pend || pend == xt::getStoryLen(story)))
                     : (p.start < end && pend > start))
      out.push_back(p);
  }
  return out;
}

EditResult formatParagraphs(DocRef doc, Reader& r) {
  TextTarget t = textTarget(r, "start", "end");
  const auto align = r.has("align")
                         ? r.choice("align", {"left", "centre", "right", "justified", "forced"})
                         : std::nullopt;
  // Spacing and indents may be negative, down to a whole page; leading may not.
  const double m = xt::kMaxPagePoints;
  const auto leading = r.maybeDecimal("leading", 0, 4000);
  const auto before = r.maybeDecimal("spaceBefore", -m, m);
  const auto after = r.maybeDecimal("spaceAfter", -m, m);
  const auto leftIndent = r.maybeDecimal("leftIndent", -m, m);
  const auto rightIndent = r.maybeDecimal("rightIndent", -m, m);
  const auto firstIndent = r.maybeDecimal("firstIndent", -m, m);
  // Absent and empty differ: without the field each paragraph keeps its stops, while an empty
  // field gives an empty vector that removes them all.
  std::optional<std::vector<xt::TabStop>> tabs;
  if (r.has("tabs")) {
    std::vector<xt::TabStop> stops;
    std::string why;
    if (parseTabs(r.text("tabs"), stops, why))
      tabs = std::move(stops);
    else
      r.fail(why);
  }
  if (!r.ok()) return bad(r.error());
  EditResult result;
  result.page = xt::pageOfBox(t.box);
  Step step;
  // Takes a copy of each paragraph, so its attributes can be edited before they are applied. A
  // paragraph the range only partly covers is formatted whole.
  for (xt::ParaRun p : touchedParagraphs(t.story, t.start, t.end)) {
    xt::ParaAttrs& a = p.attrs;
    if (align) a.align = static_cast<xt::ParaAlign>(*align);
    if (leading) a.leading = xt::toFixed(*leading);
    if (before) a.spaceBefore = xt::toFixed(*before);
    if (after) a.spaceAfter = xt::toFixed(*after);
    if (leftIndent) a.leftIndent = xt::toFixed(*leftIndent);
    if (rightIndent) a.rightIndent = xt::toFixed(*rightIndent);
    if (firstIndent) a.firstIndent = xt::toFixed(*firstIndent);
    if (tabs) a.tabs = *tabs;
    // The paragraph is named by an empty range at its first position. The host checks the order
    // and number of the tab stops here, and a refusal undoes the paragraphs done before as well.
    if (xt::applyParaAttrs(t.story, p.start, p.start, a))
      return step.undo("the host refused the paragraph format (tabs ascending, at most " +
                       std::to_string(xt::kMaxTabStops) + ")");
  }
  xt::noteStoryChange(t.story, t.start, t.end - t.start, 2);
  return result;
}

EditResult applySheet(DocRef doc, Reader& r) {
  TextTarget t = textTarget(r, "start", "end");
  // When both fields are present the character sheet wins and paraStyle is not read.
  const bool chars = r.has("charStyle");
  if (!chars && !r.has("paraStyle")) r.fail("charStyle or paraStyle is missing");
  // An id of -1 takes the sheet off. Nothing is read after an earlier problem, as the field may
  // then not be there.
  const auto id = r.ok() ? r.whole(chars ? "charStyle" : "paraStyle", -1, 1 << 30) : std::nullopt;
  if (!r.ok()) return bad(r.error());
  const xt::StyleSheetsRef sheets = xt::styleSheetsForDoc(doc);
  const auto charSheet = chars ? xt::charStyleSheet(sheets, std::int32_t(*id)) : std::nullopt;
  const auto paraSheet = chars ? std::nullopt : xt::paraStyleSheet(sheets, std::int32_t(*id));
  // Only one of the two lookups was made, so one of these is always empty; an id of 0 or more that
  // found nothing is a bad request, while -1 passes with neither.
  if (*id >= 0 && !charSheet && !paraSheet)
    return bad("no style sheet with id " + std::to_string(*id));
  EditResult result;
  result.page = xt::pageOfBox(t.box);
  Step step;
  const xt::StoryCollectionRef collection = xt::storyCollectionOf(t.story);
  if (chars) {
    for (const xt::AttrRun& run : xt::storyAttrRuns(t.story)) {
      const std::int32_t from = std::max(run.start, t.start);
      const std::int32_t to = std::min(run.start + run.count, t.end);
      if (from >= to) continue;
      // With a sheet its attributes replace the run's whole set, local changes included. With -1
      // only the link to the sheet is cut, and the text keeps the look it had.
      xt::CharAttrs a = xt::charAttrsById(collection, run.attrId).value_or(xt::CharAttrs{});
      if (charSheet)
        a = charSheet->attrs;
      else
        a.styleSheetId = -1;
      if (xt::applyCharAttrs(t.story, from, to, a)) return step.undo("the host refused the sheet");
    }
  } else {
    for (xt::ParaRun p : touchedParagraphs(t.story, t.start, t.end)) {
      xt::ParaAttrs a = p.attrs;
      if (paraSheet)
        a = paraSheet->attrs;
      else
        a.styleSheetId = -1;
      if (xt::applyParaAttrs(t.story, p.start, p.start, a))
        return step.undo("the host refused the sheet");
      // A paragraph sheet can name a character sheet, which is then laid over the whole paragraph,
      // also where the range covers only part of it. An id that finds no sheet is passed over.
      if (paraSheet && paraSheet->charStyleId >= 0)
        if (auto cs = xt::charStyleSheet(sheets, paraSheet->charStyleId))
          xt::applyCharAttrs(t.story, p.start, p.start + p.count, cs->attrs);
    }
  }
  xt::noteStoryChange(t.story, t.start, t.end - t.start, 2);
  return result;
}

EditResult insertField(DocRef doc, Reader& r, const EditView& view) {
  TextTarget t = textTarget(r, "pos", nullptr);
  const std::string column = r.text("column");
  if (!r.ok()) return bad(r.error());
  if (!isColumn(view, column)) return bad("no column '" + column + "' in the data");
  EditResult result;
  result.page = xt::pageOfBox(t.box);
  Step step;
  // The palette's double-click on the column with the caret at pos.
  xt::xtSetCurBox(t.box);
  // The caret must be set before insertPlaceholder is called, because its first argument,
  // selectedText(), is taken from the selection at that moment.
  xt::setStorySelection(t.story, t.start, t.start);
  // The length is kept to tell success from failure: insertPlaceholder's own outcome is not looked
  // at, and an unchanged length means that nothing went in.
  const std::int32_t before = xt::getStoryLen(t.story);
  insertPlaceholder(selectedText(), column, false);
  if (xt::getStoryLen(t.story) == before) return step.undo("the field cannot be inserted");
  return result;
}

// The story position nearest a point of the box (spread coordinates): the
// line the layout put nearest the point vertically, then the character
// boundary nearest it across that line, the line's width shared evenly by its
// characters (a line's closing break is no place to drop on).
std::int32_t storyPositionAt(boxid box, StoryRef story, double x, double y) {
  std::int32_t start = 0, end = 0;
  // The start of the box's range is also the answer when the box has no line records or none of
  // its lines is placed.
  xt::storyRangeOfBox(box, start, end);
  const auto records = xt::boxLineRecords(box);
  if (!records) return start;
  const xt::LineInfo* best = nullptr;
  std::vector<xt::LineInfo> lines;
  // Only whole records are decoded; the bound stops before a shorter remainder. The vector is
  // filled completely before best points into it, since growing it later would leave that pointer
  // dangling.
  for (std::size_t at = 0; at + xt::kLineRecordSize <= records->size(); at += xt::kLineRecordSize)
    lines.push_back(xt::decodeLineRecord(records->data() + at));
  double bestDistance = 0;
  for (const auto& line : lines) {
    if (!line.placed) continue;
    const double top = xt::fromFixed(line.baseline - line.ascent);
    const double bottom = xt::fromFixed(line.baseline + line.descent);
    // Zero anywhere within the line. For a line from 100 to 112, y=95 gives 5, y=105 gives 0 and
    // y=120 gives 8.
    const double distance = y < top ? top - y : y > bottom ? y - bottom : 0;
    // The comparison is strict, so of two lines equally near the earlier one is kept.
    if (!best || distance < bestDistance) best = &line, bestDistance = distance;
  }
  if (!best) return start;
  std::int32_t count = best->count;
  if (count > 0) {
    // Leaving the break out of the count makes a drop at the far right land before it, on this
    // line, and not at the start of the next one.
    const std::u16string last = xt::getStoryChars(story, best->start + count - 1, 1);
    if (last == u"\r" || last == u"\n") --count;
  }
  const double width = xt::fromFixed(best->width);
  const double left = xt::fromFixed(best->left);
  // A line without width would divide by zero, so it answers its start; a point left or right of
  // the line is held to its nearest end.
  const double share = width > 0 ? std::clamp((x - left) / width, 0.0, 1.0) : 0;
  // For a line starting at position 40 with ten characters, 200 points wide from 50, x=115 gives a
  // share of 0.325, so 3.25 rounds to 3 and the position is 43.
  return best->start + std::int32_t(std::lround(share * count));
}

// text.field at a point: the field goes where the column was dropped.
EditResult insertFieldAt(DocRef doc, Reader& r, const EditView& view) {
  const boxid box = r.box();
  const auto x = r.decimal("x", kMinCoordinate, kMaxCoordinate);
  const auto y = r.decimal("y", kMinCoordinate, kMaxCoordinate);
  if (!r.ok()) return bad(r.error());
  if (xt::boxContentKind(box) != xt::kContentText) return bad(boxText(box) + " is no text box");
  const StoryRef story = xt::storyOfBox(box);
  // The request's point is measured from the page's corner and the line records from the spread's,
  // so the page's origin is added to both values.
  const fixedrect p = pageRect(doc, xt::pageOfBox(box));
  const std::int32_t pos =
      storyPositionAt(box, story, xt::fromFixed(p.left) + *x, xt::fromFixed(p.top) + *y);
  // insertField reads its position from a field, so the one found here is put into a copy of the
  // request, replacing any pos that was sent. The column is checked there, and problems of the
  // second reader are answered there too.
  EditFields fields = r.fields();
  fields["pos"] = std::to_string(pos);
  Reader at(fields, doc);
  return insertField(doc, at, view);
}

EditResult addPage(DocRef doc, Reader& r) {
  // 0 puts the new page before the first one, and the page count puts it after the last.
  const auto after = r.whole("after", 0, xt::pageCount(doc));
  if (!r.ok()) return bad(r.error());
  Step step;
  if (xt::insertPages(doc, std::int16_t(*after), 1))
    return step.undo("the layout takes no further page");
  EditResult result;
  result.page = int(*after) + 1;
  return result;
}

EditResult deletePage(DocRef doc, Reader& r) {
  const auto page = r.whole("page", 1, xt::pageCount(doc));
  if (!r.ok()) return bad(r.error());
  // Checked up front so that a layout is never left without a page.
  if (xt::pageCount(doc) == 1) return refused("the layout's last page cannot be deleted");
  Step step;
  if (xt::deletePages(doc, std::int16_t(*page), std::int16_t(*page)))
    return step.undo("the page cannot be deleted");
  EditResult result;
  // The count is read after the deletion. The page that moved up takes the number, so deleting 2
  // of 5 shows 2, and deleting 5 of 5 shows the new last page, 4.
  result.page = std::min<int>(int(*page), xt::pageCount(doc));
  return result;
}

EditResult movePage(DocRef doc, Reader& r) {
  const auto from = r.whole("from", 1, xt::pageCount(doc));
  const auto to = r.whole("to", 1, xt::pageCount(doc));
  if (!r.ok()) return bad(r.error());
  if (xt::isFacingPages(doc)) return refused("pages of a facing-pages layout are not moved");
  Step step;
  if (xt::movePage(doc, std::int16_t(*from), std::int16_t(*to)))
    return step.undo("the page cannot be moved");
  EditResult result;
  result.page = int(*to);
  return result;
}

EditResult pageSize(DocRef doc, Reader& r) {
  const auto width = r.decimal("width", 1, xt::kMaxPagePoints);
  const auto height = r.decimal("height", 1, xt::kMaxPagePoints);
  if (!r.ok()) return bad(r.error());
  Step step;
  if (xt::setPageSize(doc, xt::toFixed(*width), xt::toFixed(*height)))
    return step.undo("the host refused the page size");
  // No page is named; applyEdit brings the default into range, or uses the request's own page
  // field.
  return {};
}

// The artwork under every page, as brevora new --from puts it: page K of
// the PDF in a locked picture box filling page K, behind everything; pages
// are added until the layout has as many as the PDF. Artwork put there
// before goes.
EditResult setArtwork(DocRef doc, Reader& r, const EditView& view, const AllowedFolders& folders) {
  const std::string asked = r.text("path");
  if (asked.empty()) return bad("path is missing");
  const auto path = requestFile(asked, view, folders);
  if (!path) return {403, "not a file of the project's folders"};
  xt::PictureInfo info;
  // This form looks at one page of the file. The first page must be a drawable PDF page before
  // anything in the layout is touched.
  if (xt::pictureFileInfo(*path, 1, info) != xt::kNoErr || info.format != xt::PictureFormat::kPDF ||
      !info.drawable)
    return refused(asked + ": not a PDF the host can draw");
  // Counts by trying the following page until one fails, so a page that cannot be drawn ends the
  // count there and the pages after it are not placed.
  int pages = 1;
  while (pages < xt::kMaxPages) {
    xt::PictureInfo next;
    if (xt::pictureFileInfo(*path, pages + 1, next) != xt::kNoErr || !next.drawable) break;
    ++pages;
  }
  Step step;
  // The old artwork goes before any new box is made, as the new ones match isArtworkBox as well
  // and would be deleted with them.
  for (std::int16_t s = 1; s <= xt::spreadCount(doc); ++s)
    for (boxid b : xt::boxesOfSpread(doc, s))
      if (isArtworkBox(b) && xt::deleteBox(b)) return step.undo("the old artwork cannot go");
  // Only the missing pages are added, at the end. With a layout of 5 pages and a PDF of 3, nothing
  // is added and pages 4 and 5 are left without artwork.
  if (xt::pageCount(doc) < pages &&
      xt::insertPages(doc, xt::pageCount(doc), std::int16_t(pages - xt::pageCount(doc))))
    return step.undo("the layout takes no further page");
  for (int k = 1; k <= pages; ++k) {
    const fixedrect p = pageRect(doc, k);
    xt::BoxSpecRef spec = xt::newBoxSpec(doc, xt::kContentPicture, 5);
    xt::setBoxSpecBounds(spec, p);
    boxid box = xt::createBox(spec, xt::spreadOfPage(doc, std::int16_t(k)));
    xt::disposeBoxSpec(spec);
    if (!box) return step.undo("the layout takes no further box");
    // Opened anew for each page, because every box gets an import of its own and the stream is
    // closed after it.
    XReadStreamRef stream = xt::openFileForReading(*path);
    const HostErr e = xt::importPicture(box, stream, kPictureImportFlags);
    xt::closeReadStream(stream);
    // The chain stops at the first nonzero result, and the undo then takes back all pages, the
    // deleted artwork included. Page and fit follow the import, the fit being the one setPicture
    // calls "fit". The lock and the name are what isArtworkBox looks for the next time.
    if (e || xt::setPicturePage(box, k) || xt::setPictureFit(box, 1, 0) ||
        xt::setBoxLocked(box, true) ||
        xt::setBoxName(box, u"Artwork page " + base::utf16FromUTF8Lossy(std::to_string(k))) ||
        xt::moveBoxInStack(box, xt::StackMove::kBack))
      return step.undo(asked + ": the host cannot place it");
  }
  return {};
}

}  // namespace

// Runs one op by its name and then finishes the answer in the same way for all of them, refused
// ones included: it settles the page, brings it into range and redraws the layout.
EditResult applyEdit(HostSession& session, const EditFields& fields, const EditView& view,
                     const AllowedFolders& folders) {
  const DocRef doc = session.doc();
  Reader r(fields, doc);
  const std::string op = r.text("op");
  EditResult result;
  if (op == "box.create")
    result = createBox(doc, r);
  else if (op == "box.bounds")
    result = setBounds(doc, r);
  else if (op == "box.delete")
    result = deleteBoxes(doc, r);
  else if (op == "box.duplicate")
    result = duplicateBoxes(doc, r);
  else if (op == "box.group")
    result = groupBoxes(doc, r);
  else if (op == "box.ungroup")
    result = ungroupBox(doc, r);
  else if (op == "box.lock")
    result = lockBoxes(doc, r);
  else if (op == "box.order")
    result = orderBoxes(doc, r);
  else if (op == "box.frame")
    result = frameBox(doc, r);
  else if (op == "box.key")
    result = keyBoxes(doc, r);
  else if (op == "box.tag")
    result = tagBox(doc, r, view);
  else if (op == "box.text")
    result = textBox(doc, r);
  else if (op == "picture.set")
    result = setPicture(doc, r, view, folders);
  else if (op == "text.insert" || op == "text.delete" || op == "text.replace")
    result = editText(doc, r, op);
  else if (op == "text.chars")
    result = formatChars(doc, r);
  else if (op == "text.para")
    result = formatParagraphs(doc, r);
  else if (op == "text.sheet")
    result = applySheet(doc, r);
  else if (op == "text.field")
    result = insertField(doc, r, view);
  else if (op == "text.fieldAt")
    result = insertFieldAt(doc, r, view);
  else if (op == "page.add")
    result = addPage(doc, r);
  else if (op == "page.delete")
    result = deletePage(doc, r);
  else if (op == "page.move")
    result = movePage(doc, r);
  else if (op == "layout.size")
    result = pageSize(doc, r);
  else if (op == "layout.artwork")
    result = setArtwork(doc, r, view, folders);
  else if (op == "undo") {
    // Undo, redo and save open no Step: the first two walk the steps that the ops above left
    // behind and must not add one of their own.
    if (!xt::undoLast(doc)) result = refused("nothing to undo");
  } else if (op == "redo") {
    if (!xt::redoLast(doc)) result = refused("nothing to redo");
  } else if (op == "save") {
    if (!session.save()) {
      const std::string& why = xt::lastProjectError();
      result = refused(why.empty() ? "the project could not be saved" : why);
    }
  } else {
    result = bad(op.empty() ? "op is missing" : "no op '" + op + "'");
  }
  // The answer is for the page the request names, else the op's own (the
  // page fields of box.create, page.delete and picture.set are their own).
  if (r.has("page") && op != "box.create" && op != "page.delete" && op != "picture.set") {
    // The message is dropped on purpose: by now the op has run, so a bad page number does not turn
    // its result into an error and the op's own page stands. The range is the page count after the
    // op.
    std::string why;
    if (auto p = parseNumber(r.text("page"), 1, xt::pageCount(doc), "page", &why))
      result.page = int(*p);
  }
  // The page may be out of range by now, for instance when an undo took pages away. The inner max
  // keeps the upper bound from falling below the lower one, which std::clamp requires.
  result.page = std::clamp(result.page, 1, std::max<int>(1, xt::pageCount(doc)));
  xt::redrawDoc(doc);
  return result;
}

}  // namespace app
