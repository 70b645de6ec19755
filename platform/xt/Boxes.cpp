// Spreads, pages and boxes: walks, geometry, selection, creation, deletion,
// duplication, page copies, text chains, anchored boxes, pictures and slugs.
//
// Box ids are per document and never reused (nextBoxId only grows), so a
// boxid of a deleted box stays invalid even after an undo brings back a
// state that had it: then it is valid again, naming the same box.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>

#include "xt/internal/Model.h"
#include "xt/internal/Pictures.h"

namespace xt {

namespace detail {

namespace {

// The box a spread-less box hangs on (group, or the text its anchor sits in).
const Box* hostBoxOf(const DocState& st, const Box& b) {
  // A box records its group directly, so this step is a plain lookup. A group id that names no box
  // gives null, and callers then treat the box as being on no spread.
  if (b.group) {
    auto it = st.boxes.find(b.group);
    return it == st.boxes.end() ? nullptr : &it->second;
  }
  if (b.anchorStory) {
    // The host of an anchored box is the first box of the chain that shows the story (prev is 0),
    // so a box anchored in text that runs on into a later box still counts as sitting where the
    // chain begins. The box itself is ruled out as its own host.
    auto shows = [&](const Box& other) {
      return other.kind == kContentText && other.story == b.anchorStory && other.prev == 0 &&
             other.id != b.id;
    };
    // hostHint is just a remembered id. It is checked against the current boxes before use,
    // because deleting or relinking boxes can leave it naming a box that is gone or no longer
    // heads the chain.
    auto hinted = [&]() -> const Box* {
      auto it = st.boxes.find(b.hostHint);
      return it != st.boxes.end() && shows(it->second) ? &it->second : nullptr;
    };
    if (const Box* host = hinted()) return host;
    // A stale hint renews the hints of every anchored box in one pass, so
    // that asking for each anchored box in turn stays linear.
    std::unordered_map<std::int32_t, std::int32_t> firstBoxOfStory;
    for (const auto& [id, other] : st.boxes)
      if (other.kind == kContentText && other.prev == 0) firstBoxOfStory.emplace(other.story, id);
    // hostHint is written here although the state is const: it is a cache, and the answer is
    // checked again through hinted(). A story that no text box shows gets 0, which matches no box
    // and sends the lookup on to the scan below.
    for (const auto& [id, other] : st.boxes) {
      if (!other.anchorStory) continue;
      auto it = firstBoxOfStory.find(other.anchorStory);
      other.hostHint = it == firstBoxOfStory.end() ? 0 : it->second;
    }
    if (const Box* host = hinted()) return host;
    for (const auto& [id, other] : st.boxes)
      if (shows(other)) return &other;
  }
  return nullptr;
}

}  // namespace

// Climbs from host to host until a box has a spread of its own. A picture anchored in a text box
// that belongs to a group on spread 3 goes picture, text box, group, and returns 3. The limit of
// 64 steps ends the climb even if the links form a ring; the result is then 0, as it is for a box
// without a host.
std::int16_t spreadOfBoxIn(const DocState& st, const Box& b) {
  const Box* cur = &b;
  for (int depth = 0; depth < 64 && cur; ++depth) {
    if (cur->spread > 0) return cur->spread;
    cur = hostBoxOf(st, *cur);
  }
  return 0;
}

// Gives the page in the coordinates of its spread, where pages lie side by side from left 0. With
// pages 600 points wide, the second page of a spread runs from 600 to 1200. A number that is no
// page gives the zero rectangle. The products are taken in 64 bits and clamped, since they can
// pass the 32-bit Fixed range.
fixedrect pageRectIn(const DocState& st, std::int16_t page) {
  std::int16_t spread = st.spreadOfPage(page);
  if (!spread) return {};
  int idx = page - st.firstPageOf(spread);
  fixedrect r;
  r.top = 0;
  r.left = clampFixed(std::int64_t(idx) * st.pageWidth);
  r.bottom = st.pageHeight;
  r.right = clampFixed(std::int64_t(r.left) + st.pageWidth);
  return r;
}

// The horizontal centre decides the page. With pages 600 points wide, a box from 500 to 800 has
// its centre at 650, so it belongs to the second page of its spread. For a group member or an
// anchored box the centre is that of the outermost host, not its own, so such boxes share their
// host's page.
std::int16_t pageOfBoxIn(const DocState& st, const Box& b) {
  const Box* cur = &b;
  for (int depth = 0; depth < 64 && cur; ++depth) {
    if (cur->spread > 0) {
      const Spread& sp = st.spreads[std::size_t(cur->spread - 1)];
      double cx = (double(cur->bounds.left) + double(cur->bounds.right)) / 2.0;
      int idx = st.pageWidth > 0 ? int(cx / double(st.pageWidth)) : 0;
      if (cx < 0) idx = 0;
      // A box lying beside the pages counts for the nearest outer page. The clamp needs a spread
      // with at least one page, so code that takes pages away must ask for box pages before it
      // lowers the count, as deletePages does.
      idx = std::clamp(idx, 0, sp.pages - 1);
      return std::int16_t(st.firstPageOf(cur->spread) + idx);
    }
    cur = hostBoxOf(st, *cur);
  }
  return 0;
}

// Takes the box out of its spread's list or its group's member list but leaves it in st.boxes.
// Until the caller erases it or lists it elsewhere, no spread walk reaches it. The link to an
// anchoring story is not touched here.
void detachBox(DocState& st, Box& b) {
  if (b.spread > 0 && std::size_t(b.spread) <= st.spreads.size()) {
    auto& list = st.spreads[std::size_t(b.spread - 1)].boxes;
    std::erase(list, b.id);
  }
  if (b.group) {
    if (Box* g = st.box(b.group)) std::erase(g->members, b.id);
  }
  b.spread = 0;
  b.group = 0;
}

// Deletes a box with its members, and with its story when no other box shows it. It does not take
// the id out of a spread list or out of the parent group's members: the caller does that, as
// deleteBox does through detachBox and deletePages by rebuilding the list.
void eraseBoxTree(DocState& st, std::int32_t id) {
  Box* b = st.box(id);
  if (!b) return;
  // Close the chain over the gap; the story stays with the remaining boxes.
  if (b->prev || b->next) {
    // Deleting box 2 from the chain 1, 2, 3 sets next of 1 to 3 and prev of 3 to 1. Once a chain
    // is down to one box both links are 0, and deleting that last box takes the other branch,
    // which removes the story.
    Box* p = st.box(b->prev);
    Box* n = st.box(b->next);
    if (p) p->next = n ? n->id : 0;
    if (n) n->prev = p ? p->id : 0;
  } else if (b->kind == kContentText && b->story) {
    if (Story* s = st.story(b->story)) {
      // Boxes anchored in the text have no other place to be, so they go with it, and so do the
      // boxes anchored in their own stories, through the recursion.
      std::vector<Anchor> anchors = s->anchors;
      s->anchors.clear();
      for (const Anchor& a : anchors) eraseBoxTree(st, a.box);
      st.textUnits -= std::int64_t(s->text.size());
      ++host().generation;
      st.stories.erase(b->story);
    }
  }
  // The list is copied because the recursion erases boxes from the same map that holds this one.
  std::vector<std::int32_t> members = b->members;
  for (std::int32_t m : members) eraseBoxTree(st, m);
  st.boxes.erase(id);
}

// Copies the units from start up to but not including end, with their attributes and the boxes
// anchored among them. The range and the insertion point are clamped to the two texts, and an
// empty range changes nothing.
void copyTextInto(const DocState& src, const Story& from, std::int32_t start, std::int32_t end,
                  DocState& dst, Story& to, std::int32_t pos) {
  std::int32_t len = std::int32_t(from.text.size());
  start = std::clamp(start, 0, len);
  end = std::clamp(end, start, len);
  if (start == end) return;
  std::u16string units = from.text.substr(std::size_t(start), std::size_t(end - start));
  std::vector<std::int32_t> attrs(from.attrs.begin() + start, from.attrs.begin() + end);
  std::vector<std::int32_t> paras;
  // A story may hold no paragraph records at all; the list then stays empty, and taking iterators
  // at start from the empty vector would be invalid.
  if (!from.paraAttrs.empty())
    paras.assign(from.paraAttrs.begin() + start, from.paraAttrs.begin() + end);
  // Attribute numbers refer to a table of their own document. Going to another document, each is
  // looked up in src and entered in dst, or the text would pick up whatever formatting has the
  // same number there. Within one document the numbers hold as they are.
  if (&src != &dst) {
    for (auto& a : attrs) a = dst.intern(src.attrsOf(a));
    for (auto& p : paras) p = carryParaRecord(src, p, dst);
  }
  std::vector<Anchor> anchors;
  for (const Anchor& a : from.anchors)
    if (a.pos >= start && a.pos < end) anchors.push_back(a);
  pos = std::clamp(pos, 0, std::int32_t(to.text.size()));
  storyInsert(dst, to, pos, units, attrs, paras);
  // storyInsert keeps existing anchors; the copied ones are new boxes.
  for (const Anchor& a : anchors) {
    // An anchored box belongs to a position in the text, so its copy gets no spread and no offset.
    // Through copyBoxInto this function calls itself for text inside the anchored box. The nesting
    // ends because changeTextChain refuses links that would put a story inside itself.
    std::int32_t nid = copyBoxInto(src, a.box, dst, 0, 0, 0);
    if (!nid) continue;
    dst.boxes[nid].anchorStory = to.id;
    // With start 10 and pos 0, an anchor at 14 lands at 4. The binary search keeps the list sorted
    // by position, which the other insertions into it rely on too.
    Anchor na{pos + (a.pos - start), nid};
    auto it = std::lower_bound(to.anchors.begin(), to.anchors.end(), na.pos,
                               [](const Anchor& x, std::int32_t p) { return x.pos < p; });
    to.anchors.insert(it, na);
  }
}

// Copies a box with its group members and anchored boxes and returns the new id, or 0 if the
// source does not exist. The caller checks limits and offsets first. A negative rangeStart takes
// the whole story; otherwise just that range of the text is copied.
std::int32_t copyBoxInto(const DocState& src, std::int32_t srcId, DocState& dst,
                         std::int16_t spread, std::int64_t dh, std::int64_t dv,
                         std::int32_t rangeStart, std::int32_t rangeEnd) {
  auto it = src.boxes.find(srcId);
  if (it == src.boxes.end()) return 0;
  // The box and its story are copied out before anything is added, because src and dst can be the
  // same state, as in appendPageCopies, and its maps then grow during the copy.
  Box b = it->second;
  Story srcStory;
  bool hasStory = false;
  if (b.kind == kContentText) {
    auto sit = src.stories.find(b.story);
    if (sit != src.stories.end()) {
      srcStory = sit->second;
      hasStory = true;
    }
  }
  Box nb = b;
  nb.id = dst.nextBoxId++;
  nb.spread = spread;
  // Callers refuse offsets that leave the 16.16 range (boxTreeFitsOffset).
  nb.bounds = offsetRectClamped(b.bounds, dh, dv);
  // The copy starts without ties: outside any chain, group or story. Otherwise its links would
  // name boxes that do not know it. The caller or the loop below sets the new ones, and
  // appendPageCopies joins copied chains again afterwards.
  nb.next = nb.prev = 0;
  nb.group = 0;
  nb.anchorStory = 0;
  nb.members.clear();
  nb.picture.view.resetCount = b.picture.view.resetCount;
  if (b.kind == kContentText) {
    Story ns;
    // A copied text box gets a story of its own even if the source story is not found, because
    // text boxes are expected to have one. Two boxes of one chain that are copied one after the
    // other end up with two separate stories.
    ns.id = dst.nextStoryId++;
    touchStory(ns);
    if (hasStory) {
      std::int32_t s0 = rangeStart < 0 ? 0 : rangeStart;
      std::int32_t s1 = rangeStart < 0 ? std::int32_t(srcStory.text.size()) : rangeEnd;
      copyTextInto(src, srcStory, s0, s1, dst, ns, 0);
    }
    ns.selStart = ns.selEnd = 0;
    nb.story = ns.id;
    dst.stories.emplace(ns.id, std::move(ns));
  } else {
    nb.story = 0;
  }
  // Members move by the same offset as the group but get no spread: they are reached through the
  // group, and listing them in the spread as well would make them appear twice in a walk.
  for (std::int32_t m : b.members) {
    std::int32_t nm = copyBoxInto(src, m, dst, 0, dh, dv);
    if (!nm) continue;
    dst.boxes[nm].group = nb.id;
    nb.members.push_back(nm);
  }
  std::int32_t nid = nb.id;
  dst.boxes.emplace(nid, std::move(nb));
  // Being last in the list puts the copy in front of the other boxes of the spread. Members and
  // anchored boxes come with spread 0 and are not listed.
  if (spread > 0 && std::size_t(spread) <= dst.spreads.size())
    dst.spreads[std::size_t(spread - 1)].boxes.push_back(nid);
  return nid;
}

// Joins b, the first box of its chain, to a, the last of its own. The text of b's story is put
// behind that of a's story, and b's story disappears. Nothing is checked here; changeTextChain
// makes sure that the ends are free and that no loop or nesting arises.
void linkChain(DocState& st, Box& a, Box& b) {
  Story* sa = st.story(a.story);
  Story* sb = st.story(b.story);
  if (sa && sb && sa != sb) {
    std::int32_t base = std::int32_t(sa->text.size());
    std::vector<Anchor> moved = sb->anchors;
    sb->anchors.clear();
    storyInsert(st, *sa, base, sb->text, sb->attrs, sb->paraAttrs);
    for (Anchor m : moved) {
      // If a's text has 10 units, an anchor at 3 in b's text moves to 13. Every moved anchor lies
      // at or past the old end, so appending them keeps the list sorted.
      m.pos += base;
      if (Box* ab = st.box(m.box)) ab->anchorStory = sa->id;
      sa->anchors.push_back(m);
    }
    std::int32_t old = sb->id;
    st.textUnits -= std::int64_t(sb->text.size());
    ++host().generation;
    st.stories.erase(old);
    // Boxes further down b's chain show the erased story too, so every text box that names it is
    // turned to a's story, not just b.
    for (auto& [id, other] : st.boxes)
      if (other.kind == kContentText && other.story == old) other.story = a.story;
  }
  a.next = b.id;
  b.prev = a.id;
}

namespace {

// Collects pairs of story and box for the text boxes in a tree of groups. It does not look into
// the stories it finds; storySitsIn takes that further step. The depth limit ends the walk on a
// damaged tree.
void textBoxesIn(const DocState& st, std::int32_t id, int depth,
                 std::vector<std::pair<std::int32_t, std::int32_t>>& out) {
  auto it = st.boxes.find(id);
  if (it == st.boxes.end() || depth > 2 * kMaxGroupDepth) return;
  const Box& b = it->second;
  if (b.kind == kContentText && b.story) out.emplace_back(b.story, b.id);
  for (std::int32_t m : b.members) textBoxesIn(st, m, depth + 1, out);
}

}  // namespace

void storiesInside(const DocState& st, const Story& s,
                   std::vector<std::pair<std::int32_t, std::int32_t>>& out) {
  for (const Anchor& a : s.anchors) textBoxesIn(st, a.box, 0, out);
}

// Follows anchored boxes from story to story with a list of work still to do. If story 1 anchors a
// box showing story 2, and 2 anchors one showing 3, then asking for 3 in 1 first finds 2, then 3,
// and returns true. The seen set keeps a story from being taken up twice, so the search ends.
bool storySitsIn(const DocState& st, std::int32_t inner, std::int32_t outer) {
  std::vector<std::int32_t> todo{outer};
  std::unordered_set<std::int32_t> seen{outer};
  std::vector<std::pair<std::int32_t, std::int32_t>> found;
  while (!todo.empty()) {
    auto it = st.stories.find(todo.back());
    todo.pop_back();
    if (it == st.stories.end()) continue;
    found.clear();
    storiesInside(st, it->second, found);
    for (const auto& [story, box] : found) {
      if (story == inner) return true;
      if (seen.insert(story).second) todo.push_back(story);
    }
  }
  return false;
}

}  // namespace detail

using namespace detail;

namespace {

Document* changeableDoc(DocRef doc) { return findDoc(doc); }

std::int32_t totalBoxes(const DocState& st) { return std::int32_t(st.boxes.size()); }

// What copying a box adds: boxes (with members and anchored boxes) and text units.
void copyCost(const DocState& st, std::int32_t id, std::int64_t& boxes, std::int64_t& units,
              int depth = 0) {
  // A box of a chain is charged with the whole story, because copyBoxInto without a range copies
  // all of it for that box. Two chained boxes on one page therefore count the text twice, even
  // though the second copy is emptied when appendPageCopies links them.
  auto it = st.boxes.find(id);
  if (it == st.boxes.end() || depth > 64) return;
  const Box& b = it->second;
  ++boxes;
  if (b.kind == kContentText) {
    auto s = st.stories.find(b.story);
    if (s != st.stories.end()) {
      units += std::int64_t(s->second.text.size());
      for (const Anchor& a : s->second.anchors) copyCost(st, a.box, boxes, units, depth + 1);
    }
  }
  for (std::int32_t m : b.members) copyCost(st, m, boxes, units, depth + 1);
}

// Whether a box moved by dh, dv keeps its bounds, and those of its group
// members (moved along), inside the 16.16 range. Anchored boxes are copied
// where they are and do not move.
bool boxTreeFitsOffset(const DocState& st, std::int32_t id, std::int64_t dh, std::int64_t dv,
                       int depth = 0) {
  auto it = st.boxes.find(id);
  if (it == st.boxes.end() || depth > 64) return true;
  const Box& b = it->second;
  if (!rectFitsOffset(b.bounds, dh, dv)) return false;
  for (std::int32_t m : b.members)
    if (!boxTreeFitsOffset(st, m, dh, dv, depth + 1)) return false;
  return true;
}

// Splits spread s (1-based) so that its pages from index idx on form a new
// spread right after it, their boxes moved along.
void splitSpread(DocState& st, std::int16_t s, int idx) {
  // An index at either end leaves nothing to split off, so the call does nothing. insertPages
  // depends on this when the new pages go after the last page of a spread.
  Spread& sp = st.spreads[std::size_t(s - 1)];
  if (idx <= 0 || idx >= sp.pages) return;
  Spread ns;
  ns.pages = std::int16_t(sp.pages - idx);
  std::vector<std::int32_t> keep;
  const std::int64_t shift = std::int64_t(idx) * st.pageWidth;
  for (std::int32_t id : sp.boxes) {
    Box& b = st.boxes[id];
    // The page of a box must be asked for while sp still has its old page count, since pageOfBoxIn
    // clamps to it. That is why the boxes are sorted out before sp.pages is lowered.
    int page = pageOfBoxIn(st, b) - st.firstPageOf(s);
    if (page >= idx)
      ns.boxes.push_back(id);
    else
      keep.push_back(id);
  }
  sp.boxes = keep;
  sp.pages = std::int16_t(idx);
  // A box reaching far out to the left keeps its edge at the end of the range.
  for (std::int32_t id : ns.boxes) {
    Box& b = st.boxes[id];
    b.bounds = offsetRectClamped(b.bounds, -shift, 0);
  }
  // The insertion can move the spreads in memory, so sp must not be used from here on. The later
  // spreads have each gone up by one, and their boxes must learn the new number.
  st.spreads.insert(st.spreads.begin() + s, std::move(ns));
  for (std::size_t i = std::size_t(s); i < st.spreads.size(); ++i)
    for (std::int32_t id : st.spreads[i].boxes) st.boxes[id].spread = std::int16_t(i + 1);
}

// Appends one page at the end (facing pages: joins a last spread of one page).
std::int16_t appendPage(DocState& st) {
  // With facing pages a last spread of one page takes the new page as its second; otherwise a new
  // spread begins. appendPageCopies predicts this choice in its range check, so a change here must
  // be made there as well.
  if (st.facing && !st.spreads.empty() && st.spreads.back().pages == 1 && st.spreads.size() > 1) {
    st.spreads.back().pages = 2;
  } else if (st.facing && st.spreads.size() == 1 && st.spreads.back().pages == 1) {
    st.spreads.back().pages = 2;
  } else {
    st.spreads.push_back(Spread{});
  }
  // The new page is the last one, so the page count is also its number.
  return st.pageCount();
}

// A box stores the number of its spread, so this must run after spreads are inserted, erased or
// reordered. Members and anchored boxes need nothing, as their spread is found through the host.
void renumberSpreads(DocState& st) {
  for (std::size_t i = 0; i < st.spreads.size(); ++i)
    for (std::int32_t id : st.spreads[i].boxes) st.boxes[id].spread = std::int16_t(i + 1);
}

boxid handleOf(const Document* d, std::int32_t id) { return makeBoxId(d->ref, id); }

}  // namespace

// ---------------------------------------------------------------------------
// Spreads and pages

std::int16_t spreadCount(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? std::int16_t(d->state.spreads.size()) : 0;
}

std::int16_t pageCount(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? d->state.pageCount() : 0;
}

std::int16_t pagesOfSpread(DocRef doc, std::int16_t spread) {
  Document* d = findDoc(doc);
  if (!d || spread < 1 || std::size_t(spread) > d->state.spreads.size()) return 0;
  return d->state.spreads[std::size_t(spread - 1)].pages;
}

std::int16_t firstPageOfSpread(DocRef doc, std::int16_t spread) {
  Document* d = findDoc(doc);
  return d ? d->state.firstPageOf(spread) : 0;
}

std::int16_t spreadOfPage(DocRef doc, std::int16_t page) {
  Document* d = findDoc(doc);
  return d ? d->state.spreadOfPage(page) : 0;
}

fixedrect pageRectInSpread(DocRef doc, std::int16_t page) {
  Document* d = findDoc(doc);
  return d ? pageRectIn(d->state, page) : fixedrect{};
}

// The position is given as the page to insert after, so 0 puts pages in front of the first one and
// the page count appends at the end. Checks come before beginChange, so a refused call leaves the
// document as it was.
HostErr insertPages(DocRef doc, std::int16_t after, std::int16_t count) {
  Document* d = changeableDoc(doc);
  if (!d) return kErrParam;
  DocState& st = d->state;
  int n = st.pageCount();
  if (after < 0 || after > n || count < 1 || n + count > kMaxPages) return kErrParam;
  beginChange(d);
  if (after == n) {
    for (int i = 0; i < count; ++i) appendPage(st);
    return kNoErr;
  }
  // Insert new single-page spreads after page `after`, splitting its spread when needed.
  std::int16_t pos = 0;  // index in spreads where the new spreads go
  // Say pages 3 and 4 form spread 2 and after is 3. Then idx is 1, the split leaves page 3 on
  // spread 2 and puts page 4 on a new spread 3. pos is 2, which is the list index right behind
  // spread 2.
  if (after > 0) {
    std::int16_t s = st.spreadOfPage(after);
    int idx = after - st.firstPageOf(s) + 1;
    splitSpread(st, s, idx);
    pos = s;
  }
  for (int i = 0; i < count; ++i) st.spreads.insert(st.spreads.begin() + pos + i, Spread{});
  renumberSpreads(st);
  return kNoErr;
}

// Deletes the pages from first to last, both included, with the boxes that belong to them by
// pageOfBoxIn. A range covering the whole document is refused, so at least one page stays.
HostErr deletePages(DocRef doc, std::int16_t first, std::int16_t last, std::int32_t options) {
  Document* d = changeableDoc(doc);
  if (!d) return kErrParam;
  DocState& st = d->state;
  int n = st.pageCount();
  if (first < 1 || last < first || last > n || (first == 1 && last == n)) return kErrParam;
  beginChange(d);
  // The range names pages as they were: spreads emptied on the way must not
  // renumber the later ones.
  std::vector<int> firstPages;
  for (std::size_t si = 0; si < st.spreads.size(); ++si)
    firstPages.push_back(st.firstPageOf(std::int16_t(si + 1)));
  for (std::size_t si = 0; si < st.spreads.size(); ++si) {
    Spread& sp = st.spreads[si];
    // Take two spreads of two pages and delete 2 to 3. The first spread shrinks to one page, after
    // which the second would seem to begin at page 2 and lose both its pages. With the saved
    // number 3 it loses just its first.
    const int p0 = firstPages[si];
    std::vector<bool> gone(std::size_t(sp.pages));
    int removed = 0;
    for (int k = 0; k < sp.pages; ++k) {
      gone[std::size_t(k)] = p0 + k >= first && p0 + k <= last;
      removed += gone[std::size_t(k)];
    }
    if (!removed) continue;
    std::vector<std::int32_t> keep;
    for (std::int32_t id : std::vector<std::int32_t>(sp.boxes)) {
      Box& b = st.boxes[id];
      // Both numbers come from the current state, in which earlier spreads may already have
      // shrunk. Their difference is still the index within this spread, because sp.pages is
      // lowered after the loop.
      int k = pageOfBoxIn(st, b) - st.firstPageOf(std::int16_t(si + 1));
      if (gone[std::size_t(k)]) {
        b.spread = 0;
        eraseBoxTree(st, id);
      } else {
        int before = 0;
        for (int j = 0; j < k; ++j) before += gone[std::size_t(j)];
        const std::int64_t shift = std::int64_t(before) * st.pageWidth;
        b.bounds = offsetRectClamped(b.bounds, -shift, 0);
        keep.push_back(id);
      }
    }
    sp.boxes = keep;
    sp.pages = std::int16_t(sp.pages - removed);
  }
  // Emptied spreads are removed after the loop, so that si keeps matching firstPages while it
  // runs.
  std::erase_if(st.spreads, [](const Spread& s) { return s.pages <= 0; });
  renumberSpreads(st);
  return kNoErr;
}

// The page ends up with number to, in both directions. Moving page 2 to 4 out of five erases index
// 1 and inserts at index 3 of the shortened list, which gives the order 1, 3, 4, 2, 5. With facing
// pages a spread may hold two pages, so the call is refused there.
HostErr movePage(DocRef doc, std::int16_t from, std::int16_t to) {
  Document* d = changeableDoc(doc);
  if (!d) return kErrParam;
  DocState& st = d->state;
  const int n = st.pageCount();
  if (st.facing || from < 1 || from > n || to < 1 || to > n) return kErrParam;
  if (from == to) return kNoErr;
  beginChange(d);
  // Single-sided: page k is spread k, drawn from 0, 0 of its spread.
  Spread moved = std::move(st.spreads[std::size_t(from - 1)]);
  st.spreads.erase(st.spreads.begin() + (from - 1));
  st.spreads.insert(st.spreads.begin() + (to - 1), std::move(moved));
  renumberSpreads(st);
  return kNoErr;
}

HostErr setPageSize(DocRef doc, Fixed width, Fixed height) {
  Document* d = changeableDoc(doc);
  const Fixed max = toFixed(kMaxPagePoints);
  if (!d || width <= 0 || height <= 0 || width > max || height > max) return kErrParam;
  if (d->state.pageWidth == width && d->state.pageHeight == height) return kNoErr;
  beginChange(d);
  // Boxes keep their place on their page: pages of a spread lie side by side.
  DocState& st = d->state;
  const std::int64_t dw = std::int64_t(width) - st.pageWidth;
  for (std::size_t si = 0; si < st.spreads.size(); ++si) {
    if (st.spreads[si].pages < 2) continue;
    const std::int16_t first = st.firstPageOf(std::int16_t(si + 1));
    for (std::int32_t id : st.spreads[si].boxes) {
      Box& b = st.boxes[id];
      const int k = pageOfBoxIn(st, b) - first;
      if (k > 0) b.bounds = offsetRectClamped(b.bounds, dw * k, 0);
    }
  }
  // The new width may be stored only after the loop: pageOfBoxIn divides by the stored width to
  // find the page of a box, and it has to see the one the boxes were placed with.
  st.pageWidth = width;
  st.pageHeight = height;
  for (auto& [id, s] : st.stories) touchStory(s);
  return kNoErr;
}

HostErr appendPageCopies(DocRef doc, const PageList& pageList, std::int32_t count) {
  Document* d = changeableDoc(doc);
  if (!d) return kErrParam;
  DocState& st = d->state;
  int n = st.pageCount();
  // The list may be longer than count; the rest is ignored. A list that is too short is refused
  // before it is read.
  if (count < 0 || std::size_t(count) > pageList.size() || n + count > kMaxPages) return kErrParam;
  for (std::int32_t i = 0; i < count; ++i)
    if (pageList[std::size_t(i)] < 1 || pageList[std::size_t(i)] > n) return kErrParam;
  if (count == 0) return kNoErr;
  // Boxes per original page, in spread order, before anything is added.
  std::vector<std::vector<std::int32_t>> onPage(std::size_t(n + 1));
  std::vector<std::int64_t> pageBoxes(std::size_t(n + 1)), pageUnits(std::size_t(n + 1));
  for (std::size_t si = 0; si < st.spreads.size(); ++si)
    for (std::int32_t id : st.spreads[si].boxes) {
      int p = pageOfBoxIn(st, st.boxes[id]);
      if (p < 1 || p > n) continue;
      onPage[std::size_t(p)].push_back(id);
      copyCost(st, id, pageBoxes[std::size_t(p)], pageUnits[std::size_t(p)]);
    }
  // Refuse up front what would pass the limits, so the copy is all or nothing.
  std::int64_t addBoxes = 0, addUnits = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    addBoxes += pageBoxes[std::size_t(pageList[std::size_t(i)])];
    addUnits += pageUnits[std::size_t(pageList[std::size_t(i)])];
  }
  // The sums take each original page as often as it is listed. They allow for all the text the
  // copying makes for a while, including the copies of chained text that closePass erases again.
  if (totalBoxes(st) + addBoxes > kMaxBoxes || st.textUnits + addUnits > kMaxStoryChars)
    return kErrLimit;
  // Every copy must stay inside the 16.16 range where it lands: a copy goes
  // to the first page of a new spread, or (facing pages) joins a last spread
  // of one page as its second page, as appendPage places it.
  {
    int lastPages = st.spreads.empty() ? 0 : st.spreads.back().pages;
    for (std::int32_t i = 0; i < count; ++i) {
      const int p = pageList[std::size_t(i)];
      // lastPages follows what appendPage will do without changing the document. With facing pages
      // and a last spread of one page, the first copy joins it, the second begins a spread, the
      // third joins that one, and so on.
      const bool joins = st.facing && lastPages == 1;
      lastPages = joins ? 2 : 1;
      const int fromIdx = p - st.firstPageOf(st.spreadOfPage(std::int16_t(p)));
      // A second page, at index 1, that lands first on a new spread needs an offset of minus one
      // page width. A first page that joins a spread needs plus one. The loop that copies gets the
      // same distances from the page rectangles.
      const std::int64_t dh = std::int64_t((joins ? 1 : 0) - fromIdx) * st.pageWidth;
      for (std::int32_t id : onPage[std::size_t(p)])
        if (!boxTreeFitsOffset(st, id, dh, 0)) return kErrLimit;
    }
  }
  beginChange(d);
  std::map<std::int32_t, std::int32_t> pass;  // original -> copy
  // Links the copies of one pass the way their originals are linked. A chain whose next box was
  // not copied in the same pass ends there. Order does not matter: if B to C is linked before A to
  // B, linkChain turns both B and C to A's story.
  auto closePass = [&]() {
    for (auto& [orig, copy] : pass) {
      Box& o = st.boxes[orig];
      if (o.kind != kContentText || !o.next) continue;
      auto nx = pass.find(o.next);
      if (nx == pass.end()) continue;
      Box& a = st.boxes[copy];
      Box& b = st.boxes[nx->second];
      if (a.next || b.prev) continue;
      // The chain's text comes with the copy of its first box.
      if (Story* sb = st.story(b.story)) storyErase(st, *sb, 0, std::int32_t(sb->text.size()));
      linkChain(st, a, b);
    }
    pass.clear();
  };
  int prev = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    int p = pageList[std::size_t(i)];
    // Pages listed in rising order belong to one pass, and text chains run on between their
    // copies. With the list 1, 2, 1, 2 the third entry is not above the second, so the pass closes
    // and the second pair gets a chain of its own instead of being mixed with the first.
    if (p <= prev) closePass();
    prev = p;
    std::int16_t np = appendPage(st);
    fixedrect from = pageRectIn(st, std::int16_t(p));
    fixedrect to = pageRectIn(st, np);
    std::int16_t spread = st.spreadOfPage(np);
    for (std::int32_t id : onPage[std::size_t(p)]) {
      std::int32_t c = copyBoxInto(st, id, st, spread, std::int64_t(to.left) - from.left, 0);
      if (c) pass[id] = c;
    }
  }
  closePass();
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Box walks and queries

boxid firstBoxOfSpread(DocRef doc, std::int16_t spread) {
  Document* d = findDoc(doc);
  if (!d || spread < 1 || std::size_t(spread) > d->state.spreads.size()) return nullptr;
  const auto& list = d->state.spreads[std::size_t(spread - 1)].boxes;
  return list.empty() ? nullptr : handleOf(d, list.front());
}

// Goes on to the next box in the spread's list, back to front, and gives null after the last.
// Group members and anchored boxes have no spread of their own, so the walk cannot start from
// them.
boxid nextBoxOf(boxid box) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->spread < 1) return nullptr;
  const auto& list = d->state.spreads[std::size_t(b->spread - 1)].boxes;
  // A walk over a spread asks for each box in turn: a stale hint renews
  // the hints of the whole list once, so the walk stays linear.
  if (b->spreadIndex >= list.size() || list[b->spreadIndex] != b->id) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (Box* listed = d->state.box(list[i])) listed->spreadIndex = i;
    if (b->spreadIndex >= list.size() || list[b->spreadIndex] != b->id) return nullptr;
  }
  const std::size_t next = b->spreadIndex + 1;
  if (next >= list.size()) return nullptr;
  return handleOf(d, list[next]);
}

std::vector<boxid> boxesOfSpread(DocRef doc, std::int16_t spread) {
  std::vector<boxid> out;
  Document* d = findDoc(doc);
  if (!d || spread < 1 || std::size_t(spread) > d->state.spreads.size()) return out;
  for (std::int32_t id : d->state.spreads[std::size_t(spread - 1)].boxes)
    out.push_back(handleOf(d, id));
  return out;
}

bool boxExists(boxid box) { return docOfBox(box, nullptr) != nullptr; }

DocRef docForBox(boxid box) {
  Document* d = docOfBox(box, nullptr);
  return d ? d->ref : kNoDoc;
}

std::int32_t boxLocalId(boxid box) {
  Box* b = nullptr;
  return docOfBox(box, &b) ? b->id : 0;
}

boxid boxWithLocalId(DocRef doc, std::int32_t id) {
  Document* d = findDoc(doc);
  if (!d || !d->state.box(id)) return nullptr;
  return handleOf(d, id);
}

std::uint64_t boxHandleNumber(boxid box) { return fromHandle(box); }
// Turns the number back into a handle without a check. Whether it still names a box shows when it
// is used, for instance through boxExists.
boxid boxFromHandleNumber(std::uint64_t number) { return toHandle<boxid>(number); }

std::int16_t boxContentKind(boxid box) {
  Box* b = nullptr;
  return docOfBox(box, &b) ? b->kind : std::int16_t(-1);
}

fixedrect boxBounds(boxid box) {
  Box* b = nullptr;
  return docOfBox(box, &b) ? b->bounds : fixedrect{};
}

// A rectangle without height or width is refused. A text box also marks its story as touched,
// since the text must be laid out anew for the new size.
HostErr setBoxBounds(boxid box, const fixedrect& bounds) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || bounds.bottom <= bounds.top || bounds.right <= bounds.left) return kErrParam;
  beginChange(d);
  b->bounds = bounds;
  if (b->kind == kContentText)
    if (Story* s = d->state.story(b->story)) touchStory(*s);
  return kNoErr;
}

std::int16_t spreadOfBox(boxid box) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  return d ? spreadOfBoxIn(d->state, *b) : std::int16_t(0);
}

std::int16_t pageOfBox(boxid box) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  return d ? pageOfBoxIn(d->state, *b) : std::int16_t(0);
}

bool boxSuppressPrint(boxid box) {
  Box* b = nullptr;
  return docOfBox(box, &b) && b->suppressPrint;
}

HostErr setBoxSuppressPrint(boxid box, bool suppress) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d) return kErrParam;
  beginChange(d);
  b->suppressPrint = suppress;
  return kNoErr;
}

bool isBoxLocked(boxid box) {
  Box* b = nullptr;
  return docOfBox(box, &b) && b->locked;
}

HostErr setBoxLocked(boxid box, bool locked) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d) return kErrParam;
  beginChange(d);
  b->locked = locked;
  return kNoErr;
}

bool boxBackground(boxid box, QColorRec& colour) {
  Box* b = nullptr;
  if (!docOfBox(box, &b)) {
    // For an invalid handle the caller's record is overwritten with zeros, so it does not keep an
    // earlier colour.
    colour = QColorRec{0, 0, 0, 0, {}};
    return false;
  }
  colour = b->background;
  return true;
}

HostErr setBoxBackground(boxid box, const QColorRec& colour) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d) return kErrParam;
  beginChange(d);
  b->background = colour;
  return kNoErr;
}

HostErr setBoxColour(boxid box, std::int16_t colourId) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d) return kErrParam;
  // The colour must be in the document's list, as the box stores its id alone. Shade and opacity
  // stay as they were.
  bool known = std::any_of(d->state.colours.begin(), d->state.colours.end(),
                           [&](const ColourInfo& c) { return c.id == colourId; });
  if (!known) return kErrParam;
  beginChange(d);
  b->background.colorId = colourId;
  return kNoErr;
}

HostErr setBoxShade(boxid box, Fixed shade) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d) return kErrParam;
  beginChange(d);
  // Shade is a fraction from 0 to 1 in Fixed, and values outside are drawn to the nearer end
  // instead of being refused. Opacity is handled in the same way.
  b->background.shade = std::clamp<Fixed>(shade, 0, kFixedOne);
  return kNoErr;
}

HostErr setBoxOpacity(boxid box, Fixed opacity) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d) return kErrParam;
  beginChange(d);
  b->background.opacity = std::clamp<Fixed>(opacity, 0, kFixedOne);
  return kNoErr;
}

std::u16string boxName(boxid box) {
  Box* b = nullptr;
  return docOfBox(box, &b) ? b->name : std::u16string();
}

HostErr setBoxName(boxid box, const std::u16string& name) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d) return kErrParam;
  beginChange(d);
  b->name = name;
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Selection and groups

boxid xtGetCurBox() {
  auto& h = host();
  // Deleting a box does not update the selection. The stale handle is noticed here, on the next
  // request, and takes the whole selection with it.
  if (h.curBox && !boxExists(toHandle<boxid>(h.curBox))) {
    h.curBox = 0;
    h.selection.clear();
  }
  return toHandle<boxid>(h.curBox);
}

HostErr xtSetCurBox(boxid box) {
  auto& h = host();
  if (!box) {
    h.curBox = 0;
    h.selection.clear();
    return kNoErr;
  }
  Document* d = docOfBox(box, nullptr);
  if (!d) return kErrParam;
  // Selecting a box also brings its document to the front, so the current box and the front
  // document belong together.
  setFrontDoc(d->ref);
  h.curBox = fromHandle(box);
  h.selection = {h.curBox};
  return kNoErr;
}

HostErr selectBoxes(const std::vector<boxid>& boxes) {
  auto& h = host();
  if (boxes.empty()) return xtSetCurBox(nullptr);
  DocRef doc = docForBox(boxes.front());
  // All handles are checked before anything changes. An invalid one gives kNoDoc, and the second
  // condition is needed for the case where the first box is invalid too and the two would compare
  // equal.
  for (boxid b : boxes)
    if (docForBox(b) != doc || doc == kNoDoc) return kErrParam;
  setFrontDoc(doc);
  h.selection.clear();
  // A box given twice is kept once, in the place where it first appears. The first box of the list
  // becomes the current one.
  for (boxid b : boxes)
    if (std::find(h.selection.begin(), h.selection.end(), fromHandle(b)) == h.selection.end())
      h.selection.push_back(fromHandle(b));
  h.curBox = h.selection.front();
  return kNoErr;
}

std::vector<boxid> selectedBoxes() {
  std::vector<boxid> out;
  // Called for its effect: it clears a selection whose current box is gone. Other selected boxes
  // may have been deleted on their own, so each is checked again below.
  xtGetCurBox();
  for (std::uint64_t b : host().selection)
    if (boxExists(toHandle<boxid>(b))) out.push_back(toHandle<boxid>(b));
  return out;
}

std::vector<boxid> boxGroupMembers(boxid box) {
  std::vector<boxid> out;
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d) return out;
  if (b->kind == kContentGroup) {
    for (std::int32_t m : b->members) out.push_back(handleOf(d, m));
    return out;
  }
  // Several selected boxes behave like a group when asked through the current box. For another box
  // that is no group the result is empty.
  if (fromHandle(box) == host().curBox && host().selection.size() > 1) return selectedBoxes();
  return out;
}

boxid groupBoxes(const std::vector<boxid>& members) {
  if (members.size() < 2) return nullptr;
  Document* d = docOfBox(members.front(), nullptr);
  if (!d) return nullptr;
  DocState& st = d->state;
  std::int16_t spread = 0;
  std::vector<std::int32_t> ids;
  for (boxid m : members) {
    Box* b = nullptr;
    // The members must be different boxes lying directly on one spread. An invalid handle gives a
    // null document and fails the comparison before b is read. Members of a group and anchored
    // boxes have spread 0 and are refused.
    if (docOfBox(m, &b) != d || b->spread < 1) return nullptr;
    if (spread && b->spread != spread) return nullptr;
    if (std::find(ids.begin(), ids.end(), b->id) != ids.end()) return nullptr;
    spread = b->spread;
    ids.push_back(b->id);
  }
  beginChange(d);
  Box g;
  g.id = st.nextBoxId++;
  g.kind = kContentGroup;
  g.spread = spread;
  // The union starts from a real member. Starting from an empty rectangle would stretch the group
  // to the corner of the spread.
  g.bounds = st.boxes[ids.front()].bounds;
  auto& list = st.spreads[std::size_t(spread - 1)].boxes;
  auto at = std::find(list.begin(), list.end(), ids.front()) - list.begin();
  for (std::int32_t id : ids) {
    Box& b = st.boxes[id];
    g.bounds.top = std::min(g.bounds.top, b.bounds.top);
    g.bounds.left = std::min(g.bounds.left, b.bounds.left);
    g.bounds.bottom = std::max(g.bounds.bottom, b.bounds.bottom);
    g.bounds.right = std::max(g.bounds.right, b.bounds.right);
    b.spread = 0;
    b.group = g.id;
    g.members.push_back(id);
  }
  std::erase_if(
      list, [&](std::int32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
  // The position was taken before the members left the list and may now lie past its end. With the
  // list 7, 8, 9 and members 9, 7 it is 2, but just 8 remains, so the group goes in at 1, behind
  // 8.
  at = std::min<std::ptrdiff_t>(at, std::ptrdiff_t(list.size()));
  list.insert(list.begin() + at, g.id);
  std::int32_t gid = g.id;
  st.boxes.emplace(gid, std::move(g));
  return handleOf(d, gid);
}

HostErr ungroupBox(boxid group) {
  Box* g = nullptr;
  Document* d = docOfBox(group, &g);
  // A group inside another group has no spread of its own and is refused; the outer one must be
  // taken apart first.
  if (!d || g->kind != kContentGroup || g->spread < 1) return kErrParam;
  DocState& st = d->state;
  beginChange(d);
  auto& list = st.spreads[std::size_t(g->spread - 1)].boxes;
  auto at = std::find(list.begin(), list.end(), g->id);
  if (at == list.end()) return kErrGeneric;
  std::vector<std::int32_t> members = g->members;
  for (std::int32_t id : members) {
    Box& b = st.boxes[id];
    b.group = 0;
    b.spread = g->spread;
  }
  // The members take the group's place in the list in their own order. The group is erased from
  // the map last, because its spread is read until then.
  at = list.erase(at);
  list.insert(at, members.begin(), members.end());
  st.boxes.erase(g->id);
  return kNoErr;
}

// The end of the list is the front and index 0 the back. In the list 4, 5, 6, moving 5 forward
// erases index 1 and inserts at 2, which gives 4, 6, 5. A box already at the end it should go to
// is left alone and starts no change.
HostErr moveBoxInStack(boxid box, StackMove where) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->spread < 1) return kErrParam;
  auto& list = d->state.spreads[std::size_t(b->spread - 1)].boxes;
  auto it = std::find(list.begin(), list.end(), b->id);
  if (it == list.end()) return kErrParam;
  const std::ptrdiff_t i = it - list.begin();
  const std::ptrdiff_t last = std::ptrdiff_t(list.size()) - 1;
  std::ptrdiff_t to = where == StackMove::kFront     ? last
                      : where == StackMove::kBack    ? 0
                      : where == StackMove::kForward ? std::min(i + 1, last)
                                                     : std::max<std::ptrdiff_t>(i - 1, 0);
  if (to == i) return kNoErr;
  beginChange(d);
  const std::int32_t id = b->id;
  list.erase(list.begin() + i);
  list.insert(list.begin() + to, id);
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Creating, deleting, duplicating

BoxSpecRef newBoxSpec(DocRef doc, std::int16_t contentKind, std::int16_t shape) {
  if (!findDoc(doc)) return nullptr;
  if (contentKind != kContentNone && contentKind != kContentText && contentKind != kContentPicture)
    return nullptr;
  auto* spec = new BoxSpec;
  spec->doc = doc;
  spec->kind = contentKind;
  spec->shape = shape;
  spec->bounds = {0, 0, 72 * kFixedOne, 72 * kFixedOne};
  return spec;
}

HostErr setBoxSpecBounds(BoxSpecRef spec, const fixedrect& bounds) {
  if (!spec) return kErrParam;
  spec->bounds = bounds;
  return kNoErr;
}

void disposeBoxSpec(BoxSpecRef spec) { delete spec; }

boxid createBox(BoxSpecRef spec, std::int16_t spread) {
  if (!spec) return nullptr;
  // The document is looked up again because it may have been closed since the spec was made. The
  // bounds are checked here too, since setBoxSpecBounds stores them as given.
  Document* d = changeableDoc(spec->doc);
  if (!d) return nullptr;
  DocState& st = d->state;
  if (spread < 1 || std::size_t(spread) > st.spreads.size()) return nullptr;
  if (spec->bounds.bottom <= spec->bounds.top || spec->bounds.right <= spec->bounds.left)
    return nullptr;
  if (totalBoxes(st) >= kMaxBoxes) return nullptr;
  beginChange(d);
  Box b;
  b.id = st.nextBoxId++;
  b.kind = spec->kind;
  b.shape = spec->shape;
  b.spread = spread;
  b.bounds = spec->bounds;
  // A text box needs a story from the start, even an empty one, as text and anchors are kept there
  // and not in the box.
  if (b.kind == kContentText) {
    Story s;
    s.id = st.nextStoryId++;
    touchStory(s);
    b.story = s.id;
    st.stories.emplace(s.id, std::move(s));
  }
  std::int32_t id = b.id;
  st.boxes.emplace(id, std::move(b));
  st.spreads[std::size_t(spread - 1)].boxes.push_back(id);
  return handleOf(d, id);
}

HostErr deleteBox(boxid box) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d) return kErrParam;
  DocState& st = d->state;
  beginChange(d);
  // An anchored box stands in its text as a single character, so it is deleted by erasing that
  // unit, and its removal is left to storyErase. The function returns at once, because b and the
  // anchor list may no longer hold after that.
  if (b->anchorStory) {
    if (Story* s = st.story(b->anchorStory)) {
      for (const Anchor& a : s->anchors)
        if (a.box == b->id) {
          storyErase(st, *s, a.pos, a.pos + 1);
          return kNoErr;
        }
    }
  }
  detachBox(st, *b);
  eraseBoxTree(st, b->id);
  return kNoErr;
}

HostErr duplicateBox(boxid box, DocRef destDoc, std::int16_t spread, Fixed left, Fixed top) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  Document* dest = changeableDoc(destDoc);
  if (!d || !dest) return kErrParam;
  if (spread < 1 || std::size_t(spread) > dest->state.spreads.size()) return kErrParam;
  std::int64_t addBoxes = 0, addUnits = 0;
  copyCost(d->state, b->id, addBoxes, addUnits);
  if (totalBoxes(dest->state) + addBoxes > kMaxBoxes ||
      dest->state.textUnits + addUnits > kMaxStoryChars)
    return kErrLimit;
  // left and top say where the copy's corner goes, so the offset is the distance from the
  // original's corner. A box at left 100 that is copied to 30 moves by -70, and its group members
  // move by the same amount.
  const std::int64_t dh = std::int64_t(left) - b->bounds.left;
  const std::int64_t dv = std::int64_t(top) - b->bounds.top;
  if (!boxTreeFitsOffset(d->state, b->id, dh, dv)) return kErrLimit;
  // In a chain the copy takes just the part of the text that this box shows. The starting value -1
  // means the whole story to copyBoxInto and is what a box of another kind passes on.
  std::int32_t start = -1, end = -1;
  if (b->kind == kContentText) storyRangeOfBox(box, start, end);
  std::int32_t srcId = b->id;
  beginChange(dest);
  std::int32_t nid = copyBoxInto(d->state, srcId, dest->state, spread, dh, dv, start, end);
  if (!nid) return kErrGeneric;
  // The copy becomes the current box, which also brings its document to the front.
  return xtSetCurBox(handleOf(dest, nid));
}

// ---------------------------------------------------------------------------
// Text chains and anchored boxes

boxid nextLinkedBox(boxid box) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  return d && b->next ? handleOf(d, b->next) : nullptr;
}

boxid previousLinkedBox(boxid box) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  return d && b->prev ? handleOf(d, b->prev) : nullptr;
}

HostErr changeTextChain(boxid box, boxid next, ChainChange change) {
  Box* a = nullptr;
  Document* d = docOfBox(box, &a);
  if (!d || a->kind != kContentText) return kErrParam;
  DocState& st = d->state;
  if (change == kChainCut) {
    Box* n = st.box(a->next);
    if (!n) return kErrParam;
    beginChange(d);
    a->next = 0;
    n->prev = 0;
    // A cut leaves the whole text with the first part of the chain. The boxes after the cut share
    // one new, empty story, so the loop must reach every one of them.
    Story s;
    s.id = st.nextStoryId++;
    touchStory(s);
    for (Box* cur = n; cur; cur = st.box(cur->next)) cur->story = s.id;
    st.stories.emplace(s.id, std::move(s));
    if (Story* old = st.story(a->story)) touchStory(*old);
    return kNoErr;
  }
  if (change != kChainLink) return kErrParam;
  Box* b = nullptr;
  if (docOfBox(next, &b) != d || b->kind != kContentText || a == b) return kErrParam;
  // Links join the end of one chain to the start of another. A box in the middle must be cut
  // first, or its old neighbour would keep a link to it.
  if (a->next || b->prev) return kErrParam;
  // If b already leads to a, then a has no next and b no prev, so the check above lets them
  // through. Linking them would make a ring, and the walks along next would not end.
  for (Box* cur = b; cur; cur = st.box(cur->next))
    if (cur == a) return kErrParam;  // would close a loop
  // The two stories become one: a box would show the text it is anchored in
  // when either already sits in the other.
  if (storySitsIn(st, a->story, b->story) || storySitsIn(st, b->story, a->story)) return kErrParam;
  beginChange(d);
  linkChain(st, *a, *b);
  if (Story* s = st.story(a->story)) touchStory(*s);
  return kNoErr;
}

std::vector<boxid> anchoredBoxes(boxid box) {
  std::vector<boxid> out;
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentText) return out;
  Story* s = d->state.story(b->story);
  if (!s) return out;
  std::int32_t start = 0, end = 0;
  if (!storyRangeOfBox(box, start, end)) return out;
  // Just the anchors in the part of the text this box shows are listed, with end not included. In
  // a chain, the other boxes report theirs.
  for (const Anchor& a : s->anchors)
    if (a.pos >= start && a.pos < end) out.push_back(handleOf(d, a.box));
  return out;
}

VerticalAlign textBoxVerticalAlign(boxid box) {
  Box* b = nullptr;
  if (!docOfBox(box, &b) || b->kind != kContentText) return VerticalAlign::kTop;
  return b->verticalAlign;
}

HostErr setTextBoxVerticalAlign(boxid box, VerticalAlign align) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentText || std::int16_t(align) < 0 ||
      std::int16_t(align) > std::int16_t(VerticalAlign::kJustified))
    return kErrParam;
  beginChange(d);
  b->verticalAlign = align;
  // The layout caches by story: the chain's text is laid out anew.
  if (Story* s = d->state.story(b->story)) touchStory(*s);
  return kNoErr;
}

Fixed textBoxInset(boxid box) {
  Box* b = nullptr;
  if (!docOfBox(box, &b) || b->kind != kContentText) return kDefaultTextInset;
  return b->textInset;
}

HostErr setTextBoxInset(boxid box, Fixed inset) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentText || inset < 0 || fromFixed(inset) > kMaxPagePoints)
    return kErrParam;
  beginChange(d);
  b->textInset = inset;
  if (Story* s = d->state.story(b->story)) touchStory(*s);
  return kNoErr;
}

boxid anchorNewBox(StoryRef story, std::int32_t pos, std::int16_t contentKind, Fixed width,
                   Fixed height) {
  Story* s = nullptr;
  Document* d = docOfStory(story, &s);
  if (!d || width <= 0 || height <= 0) return nullptr;
  if (contentKind != kContentNone && contentKind != kContentText && contentKind != kContentPicture)
    return nullptr;
  DocState& st = d->state;
  if (pos < 0 || pos > std::int32_t(s->text.size()) || totalBoxes(st) >= kMaxBoxes) return nullptr;
  beginChange(d);
  // The anchor character takes the attributes of the unit before it, so for pos 5 those of unit 4.
  // At the start of the text it takes those of the first unit, and in an empty story 0.
  std::int32_t attr = s->attrs.empty() ? 0 : s->attrs[std::size_t(pos > 0 ? pos - 1 : 0)];
  storyInsert(st, *s, pos, std::u16string(1, kAnchorChar), attr);
  Box b;
  b.id = st.nextBoxId++;
  b.kind = contentKind;
  // The order is top, left, bottom, right, so height comes before width. The box gets no spread;
  // spreadOfBoxIn finds one through the story it is anchored in.
  b.bounds = {0, 0, height, width};
  b.anchorStory = s->id;
  if (contentKind == kContentText) {
    Story ns;
    ns.id = st.nextStoryId++;
    touchStory(ns);
    b.story = ns.id;
    st.stories.emplace(ns.id, std::move(ns));
  }
  // Both parts are needed: the character in the text and the record that ties its position to the
  // box. deleteBox relies on the record to find the unit to erase.
  Anchor na{pos, b.id};
  auto it = std::lower_bound(s->anchors.begin(), s->anchors.end(), pos,
                             [](const Anchor& x, std::int32_t p) { return x.pos < p; });
  s->anchors.insert(it, na);
  std::int32_t id = b.id;
  st.boxes.emplace(id, std::move(b));
  return handleOf(d, id);
}

bool boxAnchor(boxid box, StoryRef& story, std::int32_t& pos) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || !b->anchorStory) return false;
  Story* s = d->state.story(b->anchorStory);
  if (!s) return false;
  for (const Anchor& a : s->anchors)
    if (a.box == b->id) {
      story = makeStoryRef(d->ref, s->id);
      pos = a.pos;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// Pictures

HostErr importPicture(boxid box, XReadStreamRef stream, std::int32_t flags) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentPicture) return kErrParam;
  if (!stream || !stream->file) return kErrFileNotFound;
  const std::shared_ptr<const DecodedPicture> pic = pictureForPath(stream->path);
  // A picture that cannot be loaded returns before beginChange, so the box keeps its old one.
  if (!pic) return kErrFileNotFound;
  beginChange(d);
  b->picture.path = stream->path;
  b->picture.importFlags = flags;
  b->picture.fit = 0;
  b->picture.fitOption = 0;
  b->picture.page = 1;
  // A new picture starts with a fresh view, but the reset count goes on from the old one, so it
  // does not fall back to an earlier value. clearPicture keeps it in the same way.
  PictureViewInfo view;
  view.resetCount = b->picture.view.resetCount;
  view.pixelWidth = pic->info.pixelWidth;
  view.pixelHeight = pic->info.pixelHeight;
  b->picture.view = view;
  // The picture is set even if it cannot be drawn. A caller that gets kErrBadFile must therefore
  // expect the box to hold the new path and size.
  return pic->info.drawable ? kNoErr : kErrBadFile;
}

HostErr clearPicture(boxid box) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentPicture) return kErrParam;
  beginChange(d);
  PictureViewInfo view;
  view.resetCount = b->picture.view.resetCount;
  b->picture = Picture();
  b->picture.view = view;
  return kNoErr;
}

std::string picturePath(boxid box) {
  Box* b = nullptr;
  return docOfBox(box, &b) ? b->picture.path : std::string();
}

HostErr setPictureFit(boxid box, std::int16_t mode, std::int16_t option) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentPicture || mode < 0 || mode > 3) return kErrParam;
  beginChange(d);
  b->picture.fit = mode;
  b->picture.fitOption = option;
  return kNoErr;
}

std::int16_t pictureFit(boxid box) {
  Box* b = nullptr;
  return docOfBox(box, &b) ? b->picture.fit : std::int16_t(0);
}

HostErr setPicturePage(boxid box, std::int32_t page) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentPicture || page < 1) return kErrParam;
  beginChange(d);
  b->picture.page = page;
  return kNoErr;
}

std::int32_t picturePage(boxid box) {
  Box* b = nullptr;
  // Pages count from 1, so 0 stands for an invalid handle or a box that holds no picture.
  return docOfBox(box, &b) && b->kind == kContentPicture ? b->picture.page : 0;
}

PictureViewRef pictureView(boxid box) {
  Box* b = nullptr;
  if (!docOfBox(box, &b) || b->kind != kContentPicture) return nullptr;
  // A picture view is the box handle under another type. Nothing is allocated or needs freeing,
  // and the view becomes invalid together with its box.
  return reinterpret_cast<PictureViewRef>(box);
}

HostErr resetPictureView(PictureViewRef view, std::int32_t mode) {
  auto box = reinterpret_cast<boxid>(view);
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentPicture) return kErrParam;
  beginChange(d);
  PictureViewInfo& v = b->picture.view;
  // Offset, angle and scale go back to their starting values while the pixel size stays, since the
  // picture is the same. The raised count lets a caller tell that a reset has happened.
  v.offsetH = v.offsetV = v.angle = 0;
  v.scaleH = v.scaleV = kFixedOne;
  ++v.resetCount;
  return kNoErr;
}

bool pictureViewInfo(PictureViewRef view, PictureViewInfo& info) {
  Box* b = nullptr;
  if (!docOfBox(reinterpret_cast<boxid>(view), &b) || b->kind != kContentPicture) return false;
  info = b->picture.view;
  return true;
}

HostErr setPictureViewInfo(PictureViewRef view, const PictureViewInfo& info) {
  Box* b = nullptr;
  Document* d = docOfBox(reinterpret_cast<boxid>(view), &b);
  if (!d || b->kind != kContentPicture) return kErrParam;
  beginChange(d);
  // The whole record is replaced, with the reset count and pixel size too. To change one value,
  // read the record with pictureViewInfo, alter it and write it back.
  b->picture.view = info;
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Slugs

namespace {

// Finds the map behind a handle made of a document and an id. Id 0 stands for the document's own
// slugs, another id for those of that box. The pointer leads into the document's state, so it must
// not be kept beyond the call.
SlugMap* slugMapOf(SlugCollectionRef slugs, Document** doc) {
  if (!slugs) return nullptr;
  auto v = fromHandle(slugs);
  Document* d = findDoc(handleDoc(v));
  if (!d) return nullptr;
  if (doc) *doc = d;
  if (handleId(v) == 0) return &d->state.slugs;
  Box* b = d->state.box(handleId(v));
  return b ? &b->slugs : nullptr;
}

}  // namespace

SlugCollectionRef slugsForDoc(DocRef doc) {
  if (!findDoc(doc)) return nullptr;
  return toHandle<SlugCollectionRef>(packHandle(doc, 0));
}

SlugCollectionRef slugsForBox(boxid box) {
  if (!boxExists(box)) return nullptr;
  return toHandle<SlugCollectionRef>(fromHandle(box));
}

HostErr getSlugData(SlugCollectionRef slugs, OSType code, std::vector<std::uint8_t>& bytes) {
  // The result is emptied first, so after an error the caller does not see old bytes. An entry
  // stored with no bytes returns kNoErr, which tells it apart from a missing code.
  bytes.clear();
  SlugMap* m = slugMapOf(slugs, nullptr);
  if (!m) return kErrParam;
  auto it = m->find(code);
  if (it == m->end()) return kErrGeneric;
  bytes = it->second;
  return kNoErr;
}

HostErr setSlugData(SlugCollectionRef slugs, OSType code, const std::vector<std::uint8_t>& bytes) {
  Document* d = nullptr;
  SlugMap* m = slugMapOf(slugs, &d);
  if (!m) return kErrParam;
  if (bytes.size() > kMaxSlugBytes) return kErrLimit;
  if (host().slugWritesRefused) return kErrRefused;
  beginChange(d);
  (*m)[code] = bytes;
  return kNoErr;
}

HostErr removeSlugData(SlugCollectionRef slugs, OSType code) {
  Document* d = nullptr;
  SlugMap* m = slugMapOf(slugs, &d);
  if (!m) return kErrParam;
  // The refusal is checked before the code is looked up, so while writes are refused a missing
  // code gives kErrRefused as well.
  if (host().slugWritesRefused) return kErrRefused;
  if (!m->count(code)) return kErrGeneric;
  beginChange(d);
  m->erase(code);
  return kNoErr;
}

std::vector<OSType> slugCodes(SlugCollectionRef slugs) {
  std::vector<OSType> out;
  if (SlugMap* m = slugMapOf(slugs, nullptr))
    for (auto& [code, bytes] : *m) out.push_back(code);
  return out;
}

DocRef docForSlugs(SlugCollectionRef slugs) {
  Document* d = nullptr;
  return slugMapOf(slugs, &d) ? d->ref : kNoDoc;
}

// The switch is held by the host and not by a document, so it applies to the slugs of all
// documents until it is set back. Reading is not affected.
void setSlugWritesRefused(bool refused) { host().slugWritesRefused = refused; }

}  // namespace xt
