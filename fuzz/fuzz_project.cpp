// Fuzzes the project file loader and the host's operations on what it loads.
//
// The input is a project file, optionally followed by a NUL byte and
// operation bytes. Any project text is refused with a message or loads; a
// loaded project written out loads again to the same text. A loaded project
// then goes through a short sequence of host operations (page copies and
// deletions, box duplication and deletion, chain links and cuts, story
// edits, anchored boxes, command sequences with undo and redo, layout), driven
// by the operation bytes (or, without them, by a hash of the input). After
// each save the text must load again, and an undone command sequence must
// give back the text from before it. Last, the text is opened as a file,
// changed by a few operations and saved into itself (the save that keeps
// what the file's author wrote): the file must load again.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "xt/XT.h"
#include "xt/internal/Model.h"

namespace {

constexpr int kMaxOps = 12;
constexpr std::int16_t kMaxPagesForCopies = 40;
constexpr std::int32_t kMaxBoxesForCopies = 400;
constexpr std::int32_t kMaxStoryLenForLayout = 4000;
constexpr std::int32_t kUndoSteps = 16;  // the host keeps this many steps per layout

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_project: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// Operation bytes; past their end, a deterministic stream seeded from the input.
class OpBytes {
 public:
  OpBytes(const std::uint8_t* data, std::size_t size, std::uint64_t seed)
      : data_(data), size_(size), state_(seed | 1) {}
  std::uint8_t next() {
    if (pos_ < size_) return data_[pos_++];
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint8_t>(state_ >> 24);
  }
  bool fromInput() const { return size_ > 0; }
  bool exhausted() const { return fromInput() && pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint64_t state_;
};

std::uint64_t hashBytes(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// Every box of the layout: spreads' boxes, group members and anchored boxes.
std::vector<xt::boxid> allBoxes(xt::DocRef doc) {
  std::vector<xt::boxid> boxes;
  for (std::int16_t s = 1; s <= xt::spreadCount(doc); ++s)
    for (xt::boxid b : xt::boxesOfSpread(doc, s)) boxes.push_back(b);
  for (std::size_t i = 0; i < boxes.size() && boxes.size() < 2000; ++i) {
    for (xt::boxid m : xt::boxGroupMembers(boxes[i])) boxes.push_back(m);
    for (xt::boxid a : xt::anchoredBoxes(boxes[i])) boxes.push_back(a);
  }
  return boxes;
}

std::vector<xt::boxid> textBoxes(xt::DocRef doc) {
  std::vector<xt::boxid> out;
  for (xt::boxid b : allBoxes(doc))
    if (xt::storyOfBox(b)) out.push_back(b);
  return out;
}

xt::boxid pick(const std::vector<xt::boxid>& boxes, OpBytes& ops) {
  std::uint8_t i = ops.next();
  return boxes.empty() ? nullptr : boxes[i % boxes.size()];
}

std::int32_t storyPos(xt::StoryRef story, OpBytes& ops) {
  std::int32_t len = xt::getStoryLen(story);
  std::int32_t b = ops.next() | (ops.next() << 8);
  return len <= 0 ? 0 : b % (len + 1);
}

// The text must load again and save to the same text.
void checkReloads(const std::string& text, const char* when) {
  std::string error;
  xt::ProjectRef again = xt::loadProjectText(text, "again.qxp", error);
  if (again < 0) fail(when, "saved project does not load: " + error);
  std::string second = xt::projectToText(again);
  xt::closeProject(again);
  if (second != text) fail(when, "reloaded project saves to another text");
}

// inMemory: the project was read from text in memory, so it saves in the
// writer's own form (one read from a file saves as the file was written).
void runOperation(xt::ProjectRef project, xt::DocRef doc, OpBytes& ops, bool inMemory = true) {
  using namespace xt;
  std::uint8_t op = ops.next() % 16;
  switch (op) {
    case 0: {  // copies of a few pages
      std::int16_t pages = pageCount(doc);
      if (pages > kMaxPagesForCopies || allBoxes(doc).size() > kMaxBoxesForCopies) break;
      PageList list;
      int n = 1 + ops.next() % 3;
      for (int i = 0; i < n; ++i) list.push_back(static_cast<std::int16_t>(1 + ops.next() % pages));
      std::int16_t before = pageCount(doc);
      HostErr err = appendPageCopies(doc, list, static_cast<std::int32_t>(list.size()));
      if (err == kNoErr && pageCount(doc) != before + n) fail("appendPageCopies page count");
      break;
    }
    case 1: {  // delete a range of pages
      std::int16_t pages = pageCount(doc);
      std::int16_t first = static_cast<std::int16_t>(1 + ops.next() % pages);
      std::int16_t last = static_cast<std::int16_t>(first + ops.next() % 3);
      HostErr err = deletePages(doc, first, last);
      if (err == kNoErr && pageCount(doc) != pages - (last - first + 1))
        fail("deletePages page count");
      if (err != kNoErr && pageCount(doc) != pages) fail("refused deletePages changed pages");
      break;
    }
    case 2: {  // duplicate a box
      if (allBoxes(doc).size() > kMaxBoxesForCopies) break;
      boxid box = pick(allBoxes(doc), ops);
      std::int16_t spread = static_cast<std::int16_t>(1 + ops.next() % spreadCount(doc));
      duplicateBox(box, doc, spread, (ops.next() % 64) * kFixedOne, (ops.next() % 64) * kFixedOne);
      break;
    }
    case 3: {  // delete a box
      deleteBox(pick(allBoxes(doc), ops));
      break;
    }
    case 4: {  // link two text boxes
      std::vector<boxid> boxes = textBoxes(doc);
      boxid a = pick(boxes, ops);
      boxid b = pick(boxes, ops);
      changeTextChain(a, b, kChainLink);
      break;
    }
    case 5: {  // cut a chain
      changeTextChain(pick(textBoxes(doc), ops), nullptr, kChainCut);
      break;
    }
    case 6: {  // insert text
      StoryRef story = storyOfBox(pick(textBoxes(doc), ops));
      if (!story) break;
      static const char16_t* const kTexts[] = {u"ab",     u"\r",     u"\n",
                                               u"x y z ", u"\uFFFC", u"\u00e9\U0001F600"};
      std::int32_t pos = storyPos(story, ops);
      insertStoryChars(story, pos, kTexts[ops.next() % 6]);
      break;
    }
    case 7: {  // delete a range of text
      StoryRef story = storyOfBox(pick(textBoxes(doc), ops));
      if (!story) break;
      std::int32_t start = storyPos(story, ops);
      deleteStoryRange(story, start, start + ops.next() % 16);
      break;
    }
    case 8: {  // copy a range of text (with its anchored boxes) into a story
      std::vector<boxid> boxes = textBoxes(doc);
      StoryRef source = storyOfBox(pick(boxes, ops));
      StoryRef dest = storyOfBox(pick(boxes, ops));
      if (!source || !dest || allBoxes(doc).size() > kMaxBoxesForCopies) break;
      std::int32_t start = storyPos(source, ops);
      std::int32_t end = start + ops.next() % 32;
      copyStoryRange(source, start, end, dest, storyPos(dest, ops));
      break;
    }
    case 9: {  // anchor a new box in a story
      StoryRef story = storyOfBox(pick(textBoxes(doc), ops));
      if (!story) break;
      std::int16_t kind = (ops.next() & 1) ? kContentText : kContentNone;
      anchorNewBox(story, storyPos(story, ops), kind, 20 * kFixedOne, 10 * kFixedOne);
      break;
    }
    case 10: {  // lay out a box's text
      boxid box = pick(textBoxes(doc), ops);
      if (!box || getStoryLen(storyOfBox(box)) > kMaxStoryLenForLayout) break;
      std::optional<std::vector<std::uint8_t>> records = boxLineRecords(box);
      if (!records || records->empty() || records->size() % kLineRecordSize != 0)
        fail("boxLineRecords of a text box");
      std::int32_t start = 0, end = 0;
      if (!storyRangeOfBox(box, start, end) || start < 0 || end < start ||
          end > getStoryLen(storyOfBox(box)))
        fail("storyRangeOfBox");
      break;
    }
    case 11: {  // move a box
      boxid box = pick(allBoxes(doc), ops);
      fixedrect r = boxBounds(box);
      Fixed dx = (static_cast<int>(ops.next()) - 128) * kFixedOne;
      setBoxBounds(box, {r.top, r.left + dx, r.bottom, r.right + dx});
      break;
    }
    case 12: {  // insert pages
      if (pageCount(doc) > kMaxPagesForCopies) break;
      std::int16_t pages = pageCount(doc);
      insertPages(doc, static_cast<std::int16_t>(ops.next() % (pages + 1)), 1 + ops.next() % 2);
      break;
    }
    case 14: {  // group two or three boxes of a spread
      std::int16_t spread = static_cast<std::int16_t>(1 + ops.next() % spreadCount(doc));
      std::vector<boxid> onSpread = boxesOfSpread(doc, spread);
      std::vector<boxid> members;
      int n = 2 + ops.next() % 2;
      for (int i = 0; i < n; ++i) members.push_back(pick(onSpread, ops));
      groupBoxes(members);
      break;
    }
    case 15: {  // duplicate a box into, or copy text into, another layout of the project
      std::vector<DocRef> layouts = layoutsOfProject(project);
      DocRef other = layouts[ops.next() % layouts.size()];
      if (allBoxes(other).size() > kMaxBoxesForCopies) break;
      if (ops.next() & 1) {
        duplicateBox(pick(allBoxes(doc), ops), other, 1, 0, 0);
      } else {
        StoryRef source = storyOfBox(pick(textBoxes(doc), ops));
        StoryRef dest = storyOfBox(pick(textBoxes(other), ops));
        std::int32_t start = storyPos(source, ops);
        copyStoryRange(source, start, start + ops.next() % 32, dest, storyPos(dest, ops));
      }
      break;
    }
    case 13: {  // save and reload
      if (inMemory) checkReloads(projectToText(project), "after an operation");
      break;
    }
  }
}

// A private folder for the project file, removed when it goes.
struct FileFolder {
  FileFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_project.XXXXXX";
    if (!::mkdtemp(path.data())) fail("cannot make a temporary folder");
  }
  ~FileFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

void checkFileSave(const std::string& bytes, OpBytes& ops) {
  const FileFolder folder;
  const std::string path = folder.path + "/fuzz.qxp";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  xt::resetHost();
  if (xt::openProjectFile(path, 0) != xt::kNoErr)
    fail("loads from memory but not as a file", xt::lastProjectError());
  xt::ProjectRef p = xt::currentProject();
  std::vector<xt::DocRef> layouts = xt::layoutsOfProject(p);
  xt::DocRef doc = layouts[ops.next() % layouts.size()];
  for (int i = 1 + ops.next() % 3; i-- > 0;) runOperation(p, doc, ops, false);
  if (xt::saveProject(p) != xt::kNoErr) fail("saving into its file", xt::lastProjectError());
  if (xt::detail::host().mergesRefused) fail("saving into its file fell back to the writer's text");
  const std::string held = xt::projectToText(p);
  xt::resetHost();
  if (xt::openProjectFile(path, 0) != xt::kNoErr)
    fail("a file saved into itself does not load", xt::lastProjectError());
  if (xt::projectToText(xt::currentProject()) != held)
    fail("a file saved into itself saves to another text");
  xt::resetHost();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xt::resetHost();
  const void* nul = std::memchr(data, 0, size);
  std::size_t projectSize =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
  std::string bytes(reinterpret_cast<const char*>(data), projectSize);
  std::string error;
  xt::ProjectRef p = xt::loadProjectText(bytes, "fuzz.qxp", error);
  if (p < 0) {
    if (error.empty() || xt::projectCount() != 0) std::abort();
    return 0;
  }
  std::string first = xt::projectToText(p);
  checkReloads(first, "after loading");

  std::vector<xt::DocRef> layouts = xt::layoutsOfProject(p);
  if (!layouts.empty()) {
    std::size_t opsSize = nul ? size - projectSize - 1 : 0;
    OpBytes ops(nul ? data + projectSize + 1 : nullptr, opsSize, hashBytes(data, size));
    xt::DocRef doc = layouts[ops.next() % layouts.size()];
    for (int i = 0; i < kMaxOps && !ops.exhausted(); ++i) {
      std::uint8_t control = ops.next();
      if ((control & 7) != 0) {
        runOperation(p, doc, ops);
        continue;
      }
      // A command sequence of a few operations, undone (and perhaps redone).
      // Each layout keeps its own history: the layouts the sequence changed
      // gained a step.
      std::string before = xt::projectToText(p);
      std::vector<std::int32_t> depths;
      for (xt::DocRef d : layouts) depths.push_back(xt::undoDepth(d));
      xt::beginCommandSequence();
      int steps = 1 + (control >> 3) % 3;
      for (int k = 0; k < steps; ++k) runOperation(p, doc, ops);
      xt::endCommandSequence();
      std::string after = xt::projectToText(p);
      std::vector<xt::DocRef> changed;
      bool historyFull = false;
      for (std::size_t k = 0; k < layouts.size(); ++k) {
        if (depths[k] >= kUndoSteps) historyFull = true;
        if (xt::undoDepth(layouts[k]) > depths[k]) changed.push_back(layouts[k]);
      }
      if (historyFull || changed.empty()) continue;
      for (xt::DocRef d : changed)
        if (!xt::undoLast(d)) fail("a new step does not undo");
      if (xt::projectToText(p) != before) fail("undo does not restore the project");
      if (ops.next() & 1) continue;
      for (xt::DocRef d : changed)
        if (!xt::redoLast(d)) fail("an undone step does not redo");
      if (xt::projectToText(p) != after) fail("redo does not restore the sequence's changes");
    }
    checkReloads(xt::projectToText(p), "after the operations");
    checkFileSave(bytes, ops);
  }
  xt::resetHost();
  return 0;
}
