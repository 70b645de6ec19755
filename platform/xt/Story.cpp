// Stories and their attribute runs, style sheets, fonts and colours.

#include "xt/Story.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "xt/ProjectFile.h"
#include "xt/internal/Model.h"

namespace xt {

namespace detail {

// Paragraph records (Story::paraAttrs) follow every change of a story's text
// here: storyInsert and storyErase keep one record id per unit, the same id
// over each paragraph, and an empty vector while every paragraph has the
// default record. Nothing else inserts or erases text units (the project
// loader builds its stories whole and checks them the same way).

namespace {

// What follows the insertion of len units at pos in s (text and attributes
// already in place): the counts, the anchors and the selection move on.
void afterInsert(DocState& st, Story& s, std::int32_t pos, std::int32_t len) {
  st.textUnits += len;
  // Positions equal to pos move too, so new text lands before an anchor that sat there: inserting
  // 3 units at 5 takes an anchor from 5 to 8.
  for (Anchor& a : s.anchors)
    if (a.pos >= pos) a.pos += len;
  // The same rule holds for the selection: a caret at pos ends up behind the new text. A selection
  // 2..5 grows to 2..8 when 3 units go in at its end, and moves whole to 5..8 when they go in at
  // 2.
  if (s.selStart >= pos) s.selStart += len;
  if (s.selEnd >= pos) s.selEnd += len;
  touchStory(s);
}

// Back to no vector at all when every paragraph has the default record.
void dropDefaultParaRecords(Story& s) {
  // The swap with a temporary leaves the vector empty, which is the form the other functions test
  // for. A zero-length vector passes the test as well and simply stays empty.
  if (std::all_of(s.paraAttrs.begin(), s.paraAttrs.end(), [](std::int32_t id) { return id == 0; }))
    std::vector<std::int32_t>().swap(s.paraAttrs);
}

// The paragraph records of len units just inserted at pos into s's text
// (s.paraAttrs still of the old length, or empty). copied: the units' own
// records (null for typed text, which takes the record of the paragraph it
// lands in).
void placeParaRecords(Story& s, std::int32_t pos, std::int32_t len,
                      const std::vector<std::int32_t>* copied) {
  const bool anyCopied =
      copied && std::any_of(copied->begin(), copied->end(), [](std::int32_t id) { return id; });
  // An empty vector already says that every paragraph has record 0, so default text landing in
  // such a story needs no records.
  if (s.paraAttrs.empty() && !anyCopied) return;
  // The text has already grown while the records have not, so the length they must match is worked
  // out backwards. A vector created here covers the old units only; the new ones are added by the
  // insert below.
  const auto oldLen = std::int32_t(s.text.size()) - len;
  if (s.paraAttrs.empty()) s.paraAttrs.assign(std::size_t(oldLen), 0);
  // The record of the paragraph the text lands in: of the unit at pos; at
  // the very end, of the unit before.
  const std::int32_t landing =
      oldLen == 0 ? 0 : s.paraAttrs[std::size_t(pos < oldLen ? pos : oldLen - 1)];
  // Typed text keeps this fill throughout, returns included, so splitting a paragraph by typing a
  // return gives both halves the same record.
  std::vector<std::int32_t> ins(std::size_t(len), landing);
  // Copied text can join the paragraph on either side, and each paragraph must still carry a
  // single record. With records 1,1,1,2,2 on "ab\rcd", inserting "X\rY\rZ" with records 7,7,8,8,9
  // at 1 finds returns at 1 and 3. X and its return join "a" and take 1, Y and its return keep 8,
  // and Z joins "b" and takes 1. The result is "aX\r" with 1, "Y\r" with 8, "Zb\r" with 1 and "cd"
  // with 2.
  if (anyCopied) {
    // At the start of the story or right after a return nothing stands in front to join, so copied
    // whole paragraphs keep their own records there.
    const bool headJoins = pos > 0 && s.text[std::size_t(pos - 1)] != u'\r';
    const bool tailJoins = pos < oldLen;
    std::int32_t first = -1, last = -1;
    for (std::int32_t i = 0; i < len; ++i)
      if (s.text[std::size_t(pos + i)] == u'\r') {
        if (first < 0) first = i;
        last = i;
      }
    for (std::int32_t i = 0; i < len; ++i) {
      const std::int32_t own = (*copied)[std::size_t(i)];
      bool joins;
      // Without a return in it the copied text is a piece of one paragraph, and touching text on
      // either side is enough to make it part of that paragraph.
      if (first < 0)
        joins = headJoins || tailJoins;
      else if (i <= first)
        joins = headJoins;
      else if (i > last)
        joins = tailJoins;
      else
        joins = false;
      ins[std::size_t(i)] = joins ? landing : own;
    }
  }
  s.paraAttrs.insert(s.paraAttrs.begin() + pos, ins.begin(), ins.end());
  dropDefaultParaRecords(s);
}

}  // namespace

// Passing no paragraph ids makes the text take the record of the paragraph it lands in.
void storyInsert(DocState& st, Story& s, std::int32_t pos, const std::u16string& units,
                 const std::vector<std::int32_t>& attrs) {
  storyInsert(st, s, pos, units, attrs, {});
}

// Text and attributes go in first, because placeParaRecords reads the grown text to find returns
// and the old length. The caller gives a pos within the story; it is not clamped here. attrs may
// be shorter than units but must not be longer, since only a shortage is evened out.
void storyInsert(DocState& st, Story& s, std::int32_t pos, const std::u16string& units,
                 const std::vector<std::int32_t>& attrs, const std::vector<std::int32_t>& paraIds) {
  if (units.empty()) return;
  s.text.insert(std::size_t(pos), units);
  s.attrs.insert(s.attrs.begin() + pos, attrs.begin(), attrs.end());
  // The shortage is filled with attribute id 0 right behind the given ids, which keeps one id per
  // unit and the ids after the insertion aligned with their text.
  if (attrs.size() < units.size())
    s.attrs.insert(s.attrs.begin() + pos + std::int32_t(attrs.size()), units.size() - attrs.size(),
                   0);
  std::vector<std::int32_t> copied;
  // The ids are cut or padded with 0 to one per unit, as placeParaRecords indexes them by unit: 3
  // ids for 5 units become those 3 and two zeros.
  if (!paraIds.empty()) {
    copied.assign(paraIds.begin(), paraIds.begin() + std::min(paraIds.size(), units.size()));
    copied.resize(units.size(), 0);
  }
  placeParaRecords(s, pos, std::int32_t(units.size()), paraIds.empty() ? nullptr : &copied);
  afterInsert(st, s, pos, std::int32_t(units.size()));
}

// All the units get the one attribute id, and the paragraph record comes from the place of
// insertion.
void storyInsert(DocState& st, Story& s, std::int32_t pos, const std::u16string& units,
                 std::int32_t attr) {
  if (units.empty()) return;
  s.text.insert(std::size_t(pos), units);
  s.attrs.insert(s.attrs.begin() + pos, units.size(), attr);
  placeParaRecords(s, pos, std::int32_t(units.size()), nullptr);
  afterInsert(st, s, pos, std::int32_t(units.size()));
}

// Removes units start up to but not including end, along with the boxes anchored in them. The
// range must already lie within the story. Whatever depends on the old text, the anchors and the
// join test, is worked out before the text is cut.
void storyErase(DocState& st, Story& s, std::int32_t start, std::int32_t end) {
  if (end <= start) return;
  auto len = end - start;
  std::vector<std::int32_t> gone;
  std::vector<Anchor> keep;
  for (const Anchor& a : s.anchors) {
    // Anchors inside the range lose their place, so their boxes are collected for removal at the
    // end. The others stay, and those at or behind end move back by the length removed.
    if (a.pos >= start && a.pos < end) {
      gone.push_back(a.box);
    } else {
      Anchor k = a;
      if (k.pos >= end) k.pos -= len;
      keep.push_back(k);
    }
  }
  s.anchors = std::move(keep);
  // Deleting a return inside a paragraph joins it with what follows: the
  // joined paragraph takes the first one's record. A range that starts a
  // paragraph joins nothing; what follows keeps its own record.
  const bool joins = !s.paraAttrs.empty() && start > 0 && s.text[std::size_t(start - 1)] != u'\r' &&
                     s.text.find(u'\r', std::size_t(start)) < std::size_t(end);
  st.textUnits -= len;
  s.text.erase(std::size_t(start), std::size_t(len));
  s.attrs.erase(s.attrs.begin() + start, s.attrs.begin() + end);
  if (!s.paraAttrs.empty()) {
    s.paraAttrs.erase(s.paraAttrs.begin() + start, s.paraAttrs.begin() + end);
    // In "ab\rcd\r" with records 1,1,1,2,2,2, erasing the first return leaves "abcd\r" with
    // 1,1,2,2,2. The loop writes 1 from the cut up to and including the next return, so the joined
    // paragraph has one record again.
    if (joins) {
      const std::int32_t first = s.paraAttrs[std::size_t(start - 1)];
      for (std::size_t i = std::size_t(start); i < s.text.size(); ++i) {
        s.paraAttrs[i] = first;
        if (s.text[i] == u'\r') break;
      }
    }
    dropDefaultParaRecords(s);
  }
  // Positions behind the range move back and positions inside it fall to its start. Erasing 4..9
  // turns a selection 2..7 into 2..4, and 6..12 into 4..7.
  auto fix = [&](std::int32_t& p) {
    if (p >= end)
      p -= len;
    else if (p > start)
      p = start;
  };
  fix(s.selStart);
  fix(s.selEnd);
  touchStory(s);
  // The boxes go last, when text, records, anchors and selection agree again. Each box's link to
  // the story is cleared first, since its anchor has already left the list.
  for (std::int32_t id : gone) {
    if (Box* b = st.box(id)) b->anchorStory = 0;
    eraseBoxTree(st, id);
  }
}

// Turns a record id of src into one of dst. The ids index a table of their own in each document,
// so the attributes themselves are carried over and interned again; 0 is the default record in
// both and needs no lookup.
std::int32_t carryParaRecord(const DocState& src, std::int32_t id, DocState& dst) {
  if (id == 0) return 0;
  ParaAttrs a = src.paraAttrsOf(id);
  // Sheet ids also belong to one document, so the sheet is matched by name. Among several sheets
  // of that name the first is taken, unless one has the same id as in the source. With no match
  // the mark becomes -1 and the other attributes are kept.
  if (a.styleSheetId != -1) {
    std::u16string name;
    for (const ParaSheetRec& r : src.paraSheets)
      if (r.id == a.styleSheetId) name = r.name;
    std::int32_t mapped = -1;
    for (const ParaSheetRec& r : dst.paraSheets)
      if (!name.empty() && r.name == name && (mapped == -1 || r.id == a.styleSheetId))
        mapped = r.id;
    a.styleSheetId = mapped;
  }
  return dst.internPara(a);
}

}  // namespace detail

using namespace detail;

namespace {

// A collection handle is the document reference plus one, so reference 0 gives a handle of 1 and
// not null. Every kind of collection of a document gets the same number; only the pointer type
// tells them apart.
template <class T>
T collectionHandle(DocRef doc) {
  return reinterpret_cast<T>(static_cast<std::uintptr_t>(doc + 1));
}

// end is clamped against the start already clamped, so a reversed range comes out empty instead of
// negative. In a story of 10 units, -2..4 becomes 0..4 and 12..3 becomes 10..10.
void clampRange(const Story& s, std::int32_t& start, std::int32_t& end) {
  auto len = std::int32_t(s.text.size());
  start = std::clamp(start, 0, len);
  end = std::clamp(end, start, len);
}

}  // namespace

// ---------------------------------------------------------------------------
// Stories

StoryRef storyOfBox(boxid box) {
  // Gives null for a box that is not a text box, and for one whose story id has no story in the
  // document.
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentText || !d->state.story(b->story)) return nullptr;
  return makeStoryRef(d->ref, b->story);
}

// Lists the story's linked boxes in chain order: the one without a predecessor is looked up, then
// the next links are followed. A detached story gives an empty list.
std::vector<boxid> boxesOfStory(StoryRef story) {
  std::vector<boxid> out;
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d || s->detached) return out;
  for (auto& [id, b] : d->state.boxes)
    if (b.kind == kContentText && b.story == s->id && b.prev == 0) {
      // The bound on the size ends the walk even if the next links run in a circle.
      for (Box* cur = &b; cur && out.size() <= d->state.boxes.size(); cur = d->state.box(cur->next))
        out.push_back(makeBoxId(d->ref, cur->id));
      break;
    }
  return out;
}

StoryCollectionRef storyCollectionForDoc(DocRef doc) {
  return findDoc(doc) ? collectionHandle<StoryCollectionRef>(doc) : nullptr;
}

StoryCollectionRef storyCollectionOf(StoryRef story) {
  Document* d = docOfStory(story, nullptr);
  return d ? collectionHandle<StoryCollectionRef>(d->ref) : nullptr;
}

DocRef docForStory(StoryRef story) {
  Document* d = docOfStory(story, nullptr);
  return d ? d->ref : kNoDoc;
}

// The new story is detached, meaning that boxesOfStory gives nothing for it and disposeStory
// accepts it.
StoryRef newStory(StoryCollectionRef collection) {
  Document* d = docOfCollection(collection);
  if (!d) return nullptr;
  beginChange(d);
  Story s;
  s.id = d->state.nextStoryId++;
  s.detached = true;
  touchStory(s);
  // The id is kept aside because s is moved from in the next statement.
  std::int32_t id = s.id;
  d->state.stories.emplace(id, std::move(s));
  return makeStoryRef(d->ref, id);
}

HostErr disposeStory(StoryRef story) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  // Only a detached story can be disposed of; any other is refused and left as it is.
  if (!d || !s->detached) return kErrParam;
  beginChange(d);
  // Emptying the story first takes its units off the document's count and removes the boxes
  // anchored in it. Erasing only the map entry would leave both behind.
  storyErase(d->state, *s, 0, std::int32_t(s->text.size()));
  ++host().generation;
  d->state.stories.erase(s->id);
  return kNoErr;
}

bool storyExists(StoryRef story) { return docOfStory(story, nullptr) != nullptr; }

std::int32_t getStoryLen(StoryRef story) {
  Story* s = nullptr;
  return docOfStory(story, &s) ? std::int32_t(s->text.size()) : 0;
}

std::u16string getStoryChars(StoryRef story, std::int32_t start, std::int32_t count) {
  Story* s = nullptr;
  if (!docOfStory(story, &s) || count <= 0) return {};
  // The test is made by subtraction, because start + count could overflow; count is above 0 here,
  // so the subtraction cannot. A negative start uses up part of the count: start -3 with count 5
  // gives units 0 and 1.
  std::int32_t end = start > INT32_MAX - count ? INT32_MAX : start + count;
  clampRange(*s, start, end);
  return s->text.substr(std::size_t(start), std::size_t(end - start));
}

std::u16string storyText(StoryRef story) {
  Story* s = nullptr;
  return docOfStory(story, &s) ? s->text : std::u16string();
}

HostErr setStorySelection(StoryRef story, std::int32_t start, std::int32_t end) {
  Story* s = nullptr;
  if (!docOfStory(story, &s)) return kErrParam;
  // Swapped before clamping, as clampRange would collapse a range dragged backwards to an empty
  // one.
  if (end < start) std::swap(start, end);
  clampRange(*s, start, end);
  s->selStart = start;
  s->selEnd = end;
  return kNoErr;
}

bool storySelection(StoryRef story, std::int32_t& start, std::int32_t& end) {
  Story* s = nullptr;
  if (!docOfStory(story, &s)) return false;
  start = s->selStart;
  end = s->selEnd;
  return true;
}

// The outputs are set even on failure: both positions are then 0, and story is null if the box has
// no story.
bool selectionOfTextBox(boxid box, StoryRef& story, std::int32_t& start, std::int32_t& end) {
  story = storyOfBox(box);
  start = end = 0;
  if (!story) return false;
  return storySelection(story, start, end);
}

std::int64_t textUnitsOfLayout(DocRef doc) {
  const Document* d = findDoc(doc);
  return d ? d->state.textUnits : 0;
}

HostErr insertStoryChars(StoryRef story, std::int32_t pos, const std::u16string& units) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d) return kErrParam;
  // Positions outside the story are moved to its nearest end and not refused.
  pos = std::clamp(pos, 0, std::int32_t(s->text.size()));
  if (units.empty()) return kNoErr;
  // The limit is on the units of the whole document, not of this story. It is tested before
  // beginChange, so a refused insertion leaves the document as it was.
  if (d->state.textUnits + std::int64_t(units.size()) > kMaxStoryChars) return kErrLimit;
  std::int32_t attr = 0;
  // Typed text continues the attributes of the unit before it. At position 0 it takes those of the
  // first unit, and in an empty story id 0.
  if (!s->attrs.empty()) attr = s->attrs[std::size_t(pos > 0 ? pos - 1 : 0)];
  beginChange(d);
  storyInsert(d->state, *s, pos, units, attr);
  return kNoErr;
}

HostErr insertStoryCharsWithAttrs(StoryRef story, std::int32_t pos, const std::u16string& units,
                                  const CharAttrs& attrs) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d) return kErrParam;
  pos = std::clamp(pos, 0, std::int32_t(s->text.size()));
  if (units.empty()) return kNoErr;
  if (d->state.textUnits + std::int64_t(units.size()) > kMaxStoryChars) return kErrLimit;
  beginChange(d);
  // Interned after beginChange, because a new record changes the document's state too.
  std::int32_t attr = d->state.intern(attrs);
  storyInsert(d->state, *s, pos, units, attr);
  return kNoErr;
}

HostErr deleteStoryRange(StoryRef story, std::int32_t start, std::int32_t end) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d) return kErrParam;
  clampRange(*s, start, end);
  if (start == end) return kNoErr;
  beginChange(d);
  storyErase(d->state, *s, start, end);
  return kNoErr;
}

HostErr clearStory(StoryRef story, std::int32_t length) {
  Story* s = nullptr;
  if (!docOfStory(story, &s)) return kErrParam;
  // A negative length clears the whole story, any other only that many units from the front;
  // deleteStoryRange cuts a length beyond the end.
  std::int32_t end = length < 0 ? std::int32_t(s->text.size()) : length;
  return deleteStoryRange(story, 0, end);
}

HostErr copyStoryRange(StoryRef source, std::int32_t start, std::int32_t end, StoryRef destination,
                       std::int32_t position) {
  Story* src = nullptr;
  Story* dst = nullptr;
  Document* ds = docOfStory(source, &src);
  Document* dd = docOfStory(destination, &dst);
  if (!ds || !dd) return kErrParam;
  clampRange(*src, start, end);
  if (start == end) return kNoErr;
  if (dd->state.textUnits + (end - start) > kMaxStoryChars) return kErrLimit;
  position = std::clamp(position, 0, std::int32_t(dst->text.size()));
  beginChange(dd);
  // Two different stories can be read and written directly, whether or not they share a document.
  if (src != dst) {
    copyTextInto(ds->state, *src, start, end, dd->state, *dst, position);
    return kNoErr;
  }
  // A story copied into itself: the range is read from a copy of it.
  Story from;
  // Reading and inserting in the same vectors would shift or reallocate them under the read. The
  // copy holds just the range, so it is then read from 0 to end - start.
  from.text.assign(src->text, std::size_t(start), std::size_t(end - start));
  from.attrs.assign(src->attrs.begin() + start, src->attrs.begin() + end);
  if (!src->paraAttrs.empty())
    from.paraAttrs.assign(src->paraAttrs.begin() + start, src->paraAttrs.begin() + end);
  for (const Anchor& a : src->anchors)
    if (a.pos >= start && a.pos < end) from.anchors.push_back({a.pos - start, a.box});
  copyTextInto(ds->state, from, 0, end - start, dd->state, *dst, position);
  return kNoErr;
}

HostErr applyCharAttrs(StoryRef story, std::int32_t start, std::int32_t end,
                       const CharAttrs& attrs) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d) return kErrParam;
  clampRange(*s, start, end);
  if (start == end) return kNoErr;
  beginChange(d);
  // The whole range shares one id, which replaces all earlier attributes of its units.
  // setSelectionCharAttr is the way to change a single attribute and keep the rest.
  std::int32_t id = d->state.intern(attrs);
  std::fill(s->attrs.begin() + start, s->attrs.begin() + end, id);
  touchStory(*s);
  return kNoErr;
}

void noteStoryChange(StoryRef story, std::int32_t pos, std::int32_t count, std::int32_t kind) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d) return;
  touchStory(*s);
  ++d->changeCount;
}

void finishTextEdit(bool redraw) { ++host().textEditsFinished; }

// Joins neighbouring units of equal id, so the runs cover the story without gaps: ids 3,3,0,3 give
// the runs 0+2, 2+1 and 3+1. Returns do not end a run.
std::vector<AttrRun> storyAttrRuns(StoryRef story) {
  std::vector<AttrRun> out;
  Story* s = nullptr;
  if (!docOfStory(story, &s)) return out;
  for (std::size_t i = 0; i < s->attrs.size(); ++i) {
    if (!out.empty() && out.back().attrId == s->attrs[i]) {
      ++out.back().count;
    } else {
      out.push_back({std::int32_t(i), 1, s->attrs[i]});
    }
  }
  return out;
}

CharAttrs charAttrsAt(StoryRef story, std::int32_t pos) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  // The position just past the last unit gives default attributes too, not those of the unit
  // before it.
  if (!d || pos < 0 || std::size_t(pos) >= s->attrs.size()) return CharAttrs{};
  return d->state.attrsOf(s->attrs[std::size_t(pos)]);
}

std::optional<CharAttrs> charAttrsById(StoryCollectionRef collection, std::int32_t id) {
  Document* d = docOfCollection(collection);
  if (!d || id < 0 || std::size_t(id) >= d->state.attrTable.size()) return std::nullopt;
  return d->state.attrTable[std::size_t(id)];
}

// Works on the selection of the story in the current box. An empty selection is no error and
// changes nothing.
HostErr setSelectionCharAttr(std::int32_t kind, std::int32_t value) {
  StoryRef story = storyOfBox(xtGetCurBox());
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d || kind < 1 || kind > 5) return kErrParam;
  std::int32_t start = s->selStart, end = s->selEnd;
  clampRange(*s, start, end);
  if (start == end) return kNoErr;
  beginChange(d);
  for (std::int32_t i = start; i < end; ++i) {
    // Each unit's record is copied, changed in one field and interned again. Records are shared,
    // so changing one in place would alter other text, and a selection of mixed styles keeps its
    // differences in the other fields.
    CharAttrs a = d->state.attrsOf(s->attrs[std::size_t(i)]);
    switch (kind) {
      case 1:
        a.font = std::int16_t(value);
        break;
      case 2:
        a.typeStyle = std::int16_t(value);
        break;
      case 3:
        a.size = value;
        break;
      case 4:
        a.colorId = std::int16_t(value);
        break;
      case 5:
        a.shade = value;
        break;
    }
    s->attrs[std::size_t(i)] = d->state.intern(a);
  }
  touchStory(*s);
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Paragraphs

namespace {

// Whether a project file could hold the record (the loader's limits).
bool paraAttrsFit(const ParaAttrs& a) {
  const auto within = [](Fixed v, double lo, double hi) {
    return fromFixed(v) >= lo && fromFixed(v) <= hi;
  };
  // One unit has to be a whole character: control characters, either half of a surrogate pair and
  // the values U+FFFE and U+FFFF are refused.
  const auto oneChar = [](char16_t c) {
    return c >= 0x20 && !base::isHighSurrogate(c) && !base::isLowSurrogate(c) && c != 0xFFFE &&
           c != 0xFFFF;
  };
  if (std::int16_t(a.align) < 0 || std::int16_t(a.align) > std::int16_t(ParaAlign::kForced))
    return false;
  if (!within(a.leading, 0, 4000)) return false;
  // These may be negative, down to a page's greatest size, whereas leading may not.
  for (Fixed v : {a.spaceBefore, a.spaceAfter, a.leftIndent, a.rightIndent, a.firstIndent})
    if (!within(v, -kMaxPagePoints, kMaxPagePoints)) return false;
  if (a.tabs.size() > kMaxTabStops) return false;
  for (std::size_t i = 0; i < a.tabs.size(); ++i) {
    const TabStop& t = a.tabs[i];
    if (!within(t.position, 0, kMaxPagePoints)) return false;
    // Tab stops must rise strictly, so two stops at 72 points are refused just like 72 followed by
    // 36.
    if (i > 0 && t.position <= a.tabs[i - 1].position) return false;
    if (std::int16_t(t.kind) < 0 || std::int16_t(t.kind) > std::int16_t(TabKind::kDecimal))
      return false;
    // A fill of 0 is accepted and stands for no fill, but the character to align on must be given.
    if (!oneChar(t.alignOn) || (t.fill && !oneChar(t.fill))) return false;
  }
  return true;
}

bool hasParaSheet(const DocState& st, std::int32_t id) {
  return std::any_of(st.paraSheets.begin(), st.paraSheets.end(),
                     [id](const ParaSheetRec& r) { return r.id == id; });
}

// The unit whose paragraph a position names: the one at pos, at the very end
// the one before. -1 for an empty story.
std::int32_t paragraphUnit(const Story& s, std::int32_t pos) {
  auto len = std::int32_t(s.text.size());
  if (len == 0) return -1;
  return std::clamp(pos, 0, len - 1);
}

// A return belongs to the paragraph it ends. In "ab\rcd" unit 2, the return, leads back to 0,
// while unit 3 is itself a start.
std::int32_t paragraphStart(const Story& s, std::int32_t unit) {
  while (unit > 0 && s.text[std::size_t(unit - 1)] != u'\r') --unit;
  return unit;
}

// One past the paragraph's last unit (its return, or the story's end).
std::int32_t paragraphEnd(const Story& s, std::int32_t unit) {
  auto r = s.text.find(u'\r', std::size_t(unit));
  return r == std::u16string::npos ? std::int32_t(s.text.size()) : std::int32_t(r) + 1;
}

}  // namespace

ParaAttrs paraAttrsAt(StoryRef story, std::int32_t pos) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d || pos < 0) return ParaAttrs{};
  return d->state.paragraphAttrs(*s, paragraphUnit(*s, pos));
}

// Sets the record of every paragraph the range touches, replacing the earlier one whole. All
// checks come before beginChange, so refused attributes leave no trace.
HostErr applyParaAttrs(StoryRef story, std::int32_t start, std::int32_t end,
                       const ParaAttrs& attrs) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d || !paraAttrsFit(attrs)) return kErrParam;
  if (attrs.styleSheetId != -1 && !hasParaSheet(d->state, attrs.styleSheetId)) return kErrParam;
  if (end < start) std::swap(start, end);
  clampRange(*s, start, end);
  const std::int32_t firstUnit = paragraphUnit(*s, start);
  if (firstUnit < 0) return kNoErr;
  // The last unit inside the range counts, not the one at end, so a range stopping just behind a
  // return leaves the next paragraph alone. In "ab\rcd\ref" the range 1..4 covers units 0 to 5,
  // and 1..3 only units 0 to 2. An empty range means the paragraph at start.
  const std::int32_t lastUnit = end > start ? end - 1 : firstUnit;
  const std::int32_t from = paragraphStart(*s, firstUnit);
  const std::int32_t to = paragraphEnd(*s, lastUnit);
  // Default attributes on a story without records would change nothing, so no change is begun.
  if (s->paraAttrs.empty() && attrs == ParaAttrs{}) return kNoErr;
  beginChange(d);
  const std::int32_t id = d->state.internPara(attrs);
  // The vector must have one entry per unit before the fill; 0 keeps the paragraphs outside the
  // range at the default.
  if (s->paraAttrs.empty()) s->paraAttrs.assign(s->text.size(), 0);
  std::fill(s->paraAttrs.begin() + from, s->paraAttrs.begin() + to, id);
  dropDefaultParaRecords(*s);
  touchStory(*s);
  return kNoErr;
}

// Each paragraph includes its return. "ab\r\rcd" gives 0+3, 3+1 and 4+2, and a return at the very
// end does not add an empty paragraph after it.
std::vector<ParaRun> storyParagraphs(StoryRef story) {
  std::vector<ParaRun> out;
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d) return out;
  auto len = std::int32_t(s->text.size());
  for (std::int32_t pos = 0; pos < len;) {
    std::int32_t next = paragraphEnd(*s, pos);
    out.push_back({pos, next - pos, d->state.paragraphAttrs(*s, pos)});
    pos = next;
  }
  return out;
}

std::uint64_t storyChangeCount(StoryRef story) {
  Story* s = nullptr;
  return docOfStory(story, &s) ? s->changeCount : 0;
}

// ---------------------------------------------------------------------------
// Style sheets

StyleSheetsRef styleSheetsForDoc(DocRef doc) {
  return findDoc(doc) ? collectionHandle<StyleSheetsRef>(doc) : nullptr;
}

std::int32_t charStyleCount(StyleSheetsRef sheets) {
  Document* d = docOfCollection(sheets);
  return d ? std::int32_t(d->state.sheets.size()) : 0;
}

// An index is only a place in the list and shifts when an earlier sheet is removed; the id stays
// with its sheet.
std::int32_t charStyleIdAt(StyleSheetsRef sheets, std::int32_t index) {
  Document* d = docOfCollection(sheets);
  if (!d || index < 0 || std::size_t(index) >= d->state.sheets.size()) return -1;
  return d->state.sheets[std::size_t(index)].id;
}

std::optional<CharStyleSheet> charStyleSheet(StyleSheetsRef sheets, std::int32_t id) {
  Document* d = docOfCollection(sheets);
  if (!d) return std::nullopt;
  for (const SheetRec& r : d->state.sheets)
    if (r.id == id) {
      CharStyleSheet out{r.name, r.attrs};
      // The returned attributes name the sheet they come from, so text they are applied to is
      // marked with it.
      out.attrs.styleSheetId = r.id;
      return out;
    }
  return std::nullopt;
}

std::int32_t charStyleIdForName(StyleSheetsRef sheets, const std::u16string& name) {
  Document* d = docOfCollection(sheets);
  if (!d) return -1;
  for (const SheetRec& r : d->state.sheets)
    if (r.name == name) return r.id;
  return -1;
}

// Returns the new id, or -1 for an unknown collection or an empty name. Names need not be unique:
// charStyleIdForName finds the first sheet of that name.
std::int32_t addCharStyleSheet(StyleSheetsRef sheets, const std::u16string& name,
                               const CharAttrs& attrs) {
  Document* d = docOfCollection(sheets);
  if (!d || name.empty()) return -1;
  beginChange(d);
  SheetRec r;
  r.id = d->state.nextSheetId++;
  r.name = name;
  r.attrs = attrs;
  r.attrs.styleSheetId = r.id;
  d->state.sheets.push_back(r);
  return r.id;
}

HostErr removeCharStyleSheet(StyleSheetsRef sheets, std::int32_t id) {
  Document* d = docOfCollection(sheets);
  if (!d) return kErrParam;
  auto& v = d->state.sheets;
  auto it = std::find_if(v.begin(), v.end(), [id](const SheetRec& r) { return r.id == id; });
  if (it == v.end()) return kErrParam;
  beginChange(d);
  v.erase(it);
  // Paragraph sheets that refer to the removed sheet are set to -1, none, as addParaStyleSheet
  // accepts only an existing sheet or -1.
  for (ParaSheetRec& r : d->state.paraSheets)
    if (r.charStyleId == id) r.charStyleId = -1;
  return kNoErr;
}

std::int32_t paraStyleCount(StyleSheetsRef sheets) {
  Document* d = docOfCollection(sheets);
  return d ? std::int32_t(d->state.paraSheets.size()) : 0;
}

std::int32_t paraStyleIdAt(StyleSheetsRef sheets, std::int32_t index) {
  Document* d = docOfCollection(sheets);
  if (!d || index < 0 || std::size_t(index) >= d->state.paraSheets.size()) return -1;
  return d->state.paraSheets[std::size_t(index)].id;
}

std::optional<ParaStyleSheet> paraStyleSheet(StyleSheetsRef sheets, std::int32_t id) {
  Document* d = docOfCollection(sheets);
  if (!d) return std::nullopt;
  for (const ParaSheetRec& r : d->state.paraSheets)
    if (r.id == id) {
      ParaStyleSheet out{r.name, r.attrs, r.charStyleId};
      out.attrs.styleSheetId = r.id;
      return out;
    }
  return std::nullopt;
}

std::int32_t paraStyleIdForName(StyleSheetsRef sheets, const std::u16string& name) {
  Document* d = docOfCollection(sheets);
  if (!d) return -1;
  for (const ParaSheetRec& r : d->state.paraSheets)
    if (r.name == name) return r.id;
  return -1;
}

// The attributes must pass the same limits as those applied to text, and charStyleId must be -1 or
// an existing character sheet. Everything is checked before beginChange, so a refusal uses up no
// id.
std::int32_t addParaStyleSheet(StyleSheetsRef sheets, const std::u16string& name,
                               const ParaAttrs& attrs, std::int32_t charStyleId) {
  Document* d = docOfCollection(sheets);
  if (!d || name.empty() || !paraAttrsFit(attrs)) return -1;
  DocState& st = d->state;
  if (charStyleId != -1 && std::none_of(st.sheets.begin(), st.sheets.end(),
                                        [&](const SheetRec& r) { return r.id == charStyleId; }))
    return -1;
  beginChange(d);
  ParaSheetRec r;
  r.id = st.nextParaSheetId++;
  r.name = name;
  r.attrs = attrs;
  r.attrs.styleSheetId = r.id;
  r.charStyleId = charStyleId;
  st.paraSheets.push_back(r);
  return r.id;
}

HostErr removeParaStyleSheet(StyleSheetsRef sheets, std::int32_t id) {
  Document* d = docOfCollection(sheets);
  if (!d) return kErrParam;
  DocState& st = d->state;
  auto& v = st.paraSheets;
  auto it = std::find_if(v.begin(), v.end(), [id](const ParaSheetRec& r) { return r.id == id; });
  if (it == v.end()) return kErrParam;
  beginChange(d);
  v.erase(it);
  // Records are shared and never change: paragraphs marked with the sheet
  // move to a record without the mark.
  std::unordered_map<std::int32_t, std::int32_t> unmarked;
  // internPara may add to the table during the loop, so the record is copied before the call and
  // the size is read afresh each round. Added records carry -1 as their sheet and are not matched
  // again.
  for (std::size_t i = 0; i < st.paraTable.size(); ++i)
    if (st.paraTable[i].styleSheetId == id) {
      ParaAttrs a = st.paraTable[i];
      a.styleSheetId = -1;
      unmarked[std::int32_t(i)] = st.internPara(a);
    }
  if (unmarked.empty()) return kNoErr;
  for (auto& [sid, story] : st.stories) {
    bool changed = false;
    for (std::int32_t& p : story.paraAttrs)
      if (auto u = unmarked.find(p); u != unmarked.end()) {
        p = u->second;
        changed = true;
      }
    if (changed) {
      // Without the mark a story may be left with default records only, so its vector is checked
      // again. Stories without marked paragraphs are not touched.
      dropDefaultParaRecords(story);
      touchStory(story);
    }
  }
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Fonts

namespace {

// The list belongs to the host, not to a document, and gets its three starting families whenever
// it is found empty. A font id is an index into it, so reordering the list would change the font
// of existing text.
std::vector<std::u16string>& fontTable() {
  auto& f = host().fonts;
  if (f.empty()) f = {u"DejaVu Sans", u"DejaVu Serif", u"DejaVu Sans Mono"};
  return f;
}

}  // namespace

// A family not yet listed is added, so asking for a name can extend the table. An empty name or a
// full table gives -1.
std::int16_t fontIdForName(const std::u16string& family) {
  if (family.empty()) return -1;
  auto& f = fontTable();
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i] == family) return std::int16_t(i);
  // The cap keeps each index within the range of the 16-bit id.
  if (f.size() >= 30000) return -1;
  f.push_back(family);
  return std::int16_t(f.size() - 1);
}

std::int16_t fontIdForName(QXStringRef family) { return fontIdForName(qxStringText(family)); }

std::u16string fontNameForId(std::int16_t id) {
  auto& f = fontTable();
  if (id < 0 || std::size_t(id) >= f.size()) return {};
  return f[std::size_t(id)];
}

// ---------------------------------------------------------------------------
// Colours

ColourListRef colourListForDoc(DocRef doc) {
  return findDoc(doc) ? collectionHandle<ColourListRef>(doc) : nullptr;
}

ColourListRef colourListOfFrontDoc() { return colourListForDoc(xtGetCurDocRef()); }

// The answer for no match is -4, not -1 as in the style sheet lookups. Names must match exactly,
// including case.
std::int16_t colourIdForName(ColourListRef colours, const std::u16string& name) {
  Document* d = docOfCollection(colours);
  if (!d) return -4;
  for (const ColourInfo& c : d->state.colours)
    if (c.name == name) return c.id;
  return -4;
}

std::int16_t colourIdForName(ColourListRef colours, QXStringRef name) {
  return colourIdForName(colours, qxStringText(name));
}

std::optional<ColourInfo> colourInfo(ColourListRef colours, std::int16_t id) {
  Document* d = docOfCollection(colours);
  if (!d) return std::nullopt;
  for (const ColourInfo& c : d->state.colours)
    if (c.id == id) return c;
  return std::nullopt;
}

std::vector<ColourInfo> colours(ColourListRef colours) {
  Document* d = docOfCollection(colours);
  return d ? d->state.colours : std::vector<ColourInfo>();
}

std::int16_t addColour(ColourListRef colours, const std::u16string& name, double red, double green,
                       double blue) {
  ColourInfo c;
  c.name = name;
  c.red = red;
  c.green = green;
  c.blue = blue;
  return defineColour(colours, c);
}

// Adds a colour, or replaces the one of the same name. A replaced colour keeps its id and its
// place in the list, so whatever refers to it by id gets the new values.
std::int16_t defineColour(ColourListRef colours, const ColourInfo& colour) {
  Document* d = docOfCollection(colours);
  if (!d || colour.name.empty()) return -1;
  auto clamp = [](double v, double lo, double hi) {
    // std::clamp would hand a NaN back unchanged, so NaN is turned into the lower bound first.
    return std::isnan(v) ? lo : std::clamp(v, lo, hi);
  };
  ColourInfo c = colour;
  c.red = clamp(c.red, 0, 1);
  c.green = clamp(c.green, 0, 1);
  c.blue = clamp(c.blue, 0, 1);
  c.cyan = clamp(c.cyan, 0, 100);
  c.magenta = clamp(c.magenta, 0, 100);
  c.yellow = clamp(c.yellow, 0, 100);
  c.black = clamp(c.black, 0, 100);
  c.labL = clamp(c.labL, 0, 100);
  c.labA = clamp(c.labA, -128, 127);
  c.labB = clamp(c.labB, -128, 127);
  beginChange(d);
  auto& list = d->state.colours;
  for (ColourInfo& x : list)
    if (x.name == c.name) {
      c.id = x.id;
      x = c;
      return c.id;
    }
  std::int16_t id = 0;
  // The new id is one above the highest in use, so gaps are not filled: ids 0, 1 and 5 lead to 6.
  // The search starts at 0, which keeps new ids at 1 or more even if the list holds negative ones.
  for (const ColourInfo& x : list) id = std::max<std::int16_t>(id, x.id);
  if (id >= 32000) return -1;
  c.id = std::int16_t(id + 1);
  list.push_back(c);
  return c.id;
}

// Inks are percentages and the result lies in 0 to 1. Each ink takes away its own channel and
// black scales all three: cyan 50 with black 20 gives k = 0.8 and the colour 0.4, 0.8, 0.8.
void rgbForCMYK(double cyan, double magenta, double yellow, double black, double rgb[3]) {
  const double k = 1 - std::clamp(black, 0.0, 100.0) / 100;
  rgb[0] = (1 - std::clamp(cyan, 0.0, 100.0) / 100) * k;
  rgb[1] = (1 - std::clamp(magenta, 0.0, 100.0) / 100) * k;
  rgb[2] = (1 - std::clamp(yellow, 0.0, 100.0) / 100) * k;
}

void rgbForLab(double L, double a, double b, double rgb[3]) {
  // Lab (D50) to XYZ, Bradford-adapted to D65, then linear sRGB and its curve.
  const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  // The inverse of the Lab curve: a cube above 6/29 and a straight line below it, both giving the
  // same value where they meet.
  auto inv = [](double t) {
    return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29);
  };
  // 0.96422, 1 and 0.82521 are the D50 white point, so L = 100 with a = b = 0 comes out as white,
  // about 1 in each channel.
  const double x = 0.96422 * inv(fx), y = inv(fy), z = 0.82521 * inv(fz);
  const double lin[3] = {
      3.1338561 * x - 1.6168667 * y - 0.4906146 * z,
      -0.9787684 * x + 1.9161415 * y + 0.0334540 * z,
      0.0719453 * x - 0.2289914 * y + 1.4052427 * z,
  };
  for (int i = 0; i < 3; ++i) {
    // Lab reaches colours that sRGB cannot show. They are cut to its range before the curve, which
    // also keeps negative values away from std::pow.
    const double v = std::clamp(lin[i], 0.0, 1.0);
    rgb[i] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  }
}

namespace {

// How far apart the directions (1 - rgb) of two colours must be, per channel
// at full shade, for the post-processing to tell their tints apart; and the
// step a colliding colour is moved by.
constexpr double kDistinctRGB = 0.004;
constexpr double kNudgeRGB = 0.006;

// True when some tint of a (drawn rgb) comes within kDistinctRGB of some
// tint of b. Both are measured as their ink, 1 - rgb.
bool tintsMeet(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  // Tints of a colour lie on the line from white to its full ink, so the test asks whether two
  // such lines pass close to each other.
  const double da[3] = {1 - a[0], 1 - a[1], 1 - a[2]};
  const double db[3] = {1 - b[0], 1 - b[1], 1 - b[2]};
  const double bb = db[0] * db[0] + db[1] * db[1] + db[2] * db[2];
  const double aa = da[0] * da[0] + da[1] * da[1] + da[2] * da[2];
  if (aa < 1e-12 || bb < 1e-12) return false;  // white has no tints to meet
  // Compare the shorter direction with the closest tint of the longer one.
  const double* shortDir = aa <= bb ? da : db;
  const double* longDir = aa <= bb ? db : da;
  const double ll = aa <= bb ? bb : aa;
  // The shorter ink is projected onto the longer one. That way lambda never exceeds 1, and the
  // nearest point is a real tint between white and the full colour. Inks (0.2, 0, 0) and (0.8, 0,
  // 0) give lambda 0.25 and no difference, so they meet.
  const double lambda =
      (shortDir[0] * longDir[0] + shortDir[1] * longDir[1] + shortDir[2] * longDir[2]) / ll;
  if (lambda <= 0) return false;
  for (int i = 0; i < 3; ++i)
    if (std::fabs(shortDir[i] - lambda * longDir[i]) >= kDistinctRGB) return false;
  return true;
}

}  // namespace

// Gives the RGB each colour is drawn with, in the order of the list. RGB colours and the colour
// with id 0 stay as defined; others are moved slightly when their tints would meet those of
// another colour.
std::vector<std::array<double, 3>> drawnColourRGB(const std::vector<ColourInfo>& colours) {
  std::vector<std::array<double, 3>> drawn;
  drawn.reserve(colours.size());
  for (const ColourInfo& c : colours) drawn.push_back({c.red, c.green, c.blue});
  for (std::size_t i = 0; i < colours.size(); ++i) {
    if (colours[i].model == ColourModel::kRGB || colours[i].id == 0) continue;
    std::array<double, 3> rgb = drawn[i];
    for (int step = 0; step < 64; ++step) {
      bool meets = false;
      // Only colours whose drawn value is settled are compared: those earlier in the list, and RGB
      // colours anywhere, as they never move. A later colour of another model avoids this one when
      // its own turn comes, so the order of the list affects the result.
      for (std::size_t j = 0; j < colours.size() && !meets; ++j)
        if (j != i && colours[j].id != 0 && (j < i || colours[j].model == ColourModel::kRGB))
          meets = tintsMeet(rgb, drawn[j]);
      if (!meets) break;
      // Blue first, then green, then red; darker where the channel allows.
      const int channel = 2 - step % 3;
      // The step grows after each round of three channels: 0.006 for tries 0 to 2, 0.012 for 3 to
      // 5. Try 4 therefore moves green by 0.012.
      const double by = kNudgeRGB * (1 + step / 3);
      // Every try starts again from the defined colour, so just one channel differs from it and
      // the shifts do not add up.
      rgb = drawn[i];
      rgb[channel] = rgb[channel] >= by ? rgb[channel] - by : rgb[channel] + by;
    }
    drawn[i] = rgb;
  }
  return drawn;
}

bool colourDrawnRGB(ColourListRef colours, std::int16_t id, double rgb[3]) {
  Document* d = docOfCollection(colours);
  if (!d) return false;
  const std::vector<ColourInfo>& list = d->state.colours;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id) {
      // The whole list is worked out even for one colour, because its shift depends on the others.
      // The result runs parallel to the list, so the same index applies.
      const auto drawn = drawnColourRGB(list);
      std::copy(drawn[i].begin(), drawn[i].end(), rgb);
      return true;
    }
  return false;
}

}  // namespace xt
