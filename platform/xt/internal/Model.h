#pragma once
// The host's inner state, shared by the .cpp files of platform/xt (model,
// project files, layout and output). Not part of the API: nothing outside
// platform/xt includes it.
//
// Invariants (kept by every function that changes a DocState):
// - Every text box names a story; the boxes of a chain share it; a story is
//   shown by exactly one chain or is detached.
// - Story::attrs has one entry per UTF-16 unit of Story::text.
// - Story::anchors is sorted by position; each entry's position holds
//   kAnchorChar and names a box whose anchorStory is that story.
// - A box is in exactly one place: a spread's list, a group's members, or an
//   anchor of a story.
// - A document's DocState is a value: copying it makes an undo snapshot.
// - Whatever erases a Story or a Document, or replaces a live DocState,
//   bumps Host::generation first (docOfStory keeps pointers between requests).

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Utf.h"
#include "xt/XT.h"

namespace xt {

// Definitions of the handle records the API hands out by pointer.
struct XFileInfo {
  std::string path;
};
struct QXString {
  std::u16string text;
};
struct XReadStream {
  std::string path;
  std::FILE* file = nullptr;
};
struct BoxSpec {
  DocRef doc = kNoDoc;
  std::int16_t kind = kContentNone;
  std::int16_t shape = 5;
  fixedrect bounds;
};

}  // namespace xt

namespace xt::detail {

// Where text sits in a text box: the box's inset from every edge and its
// vertical alignment.
constexpr Fixed kDefaultTextInset = kFixedOne;  // 1 point

using SlugMap = std::map<OSType, std::vector<std::uint8_t>>;

struct Picture {
  std::string path;  // empty: no picture imported
  std::int32_t importFlags = 0;
  std::int16_t fit = 0;
  std::int16_t fitOption = 0;
  std::int32_t page = 1;  // the page of a PDF picture shown, from 1; other formats ignore it
  PictureViewInfo view;
};

struct Box {
  std::int32_t id = 0;
  std::int16_t spread = 0;  // 1-based; 0 for anchored boxes and group members
  std::int16_t kind = kContentNone;
  std::int16_t shape = 5;
  fixedrect bounds;
  bool suppressPrint = false;
  bool locked = false;  // a person cannot select or move the box; drawn as any other
  QColorRec background;
  std::u16string name;
  std::int32_t story = 0;  // text boxes
  std::int32_t next = 0;   // chain links (box ids)
  std::int32_t prev = 0;
  Picture picture;                                    // picture boxes
  std::vector<std::int32_t> members;                  // group boxes
  Fixed textInset = kDefaultTextInset;                // text boxes: from every edge, 16.16 points
  VerticalAlign verticalAlign = VerticalAlign::kTop;  // text boxes
  std::int32_t group = 0;                             // the group a member belongs to
  std::int32_t anchorStory = 0;                       // the story an anchored box sits in
  SlugMap slugs;
  // Where the box was last seen in its spread's list: a hint for the walk
  // from box to box (nextBoxOf), trusted only while the list holds the box
  // there. Changes of the list need not keep it.
  std::size_t spreadIndex = 0;
  // For an anchored box: the id of the box that shows the text it sits in,
  // as last found; a hint like spreadIndex, checked before use. Mutable: a
  // lookup through a const state renews it.
  mutable std::int32_t hostHint = 0;
};

struct Anchor {
  std::int32_t pos = 0;
  std::int32_t box = 0;
};

struct Story {
  std::int32_t id = 0;
  std::u16string text;
  std::vector<std::int32_t> attrs;  // attribute record id per unit
  // Paragraph record id per unit (DocState::paraTable); every unit of a
  // paragraph holds the same id. Empty: every paragraph has the default
  // record (0), so stories without paragraph formatting cost nothing.
  std::vector<std::int32_t> paraAttrs;
  std::vector<Anchor> anchors;  // sorted by pos
  std::int32_t selStart = 0;
  std::int32_t selEnd = 0;
  bool detached = false;
  std::uint64_t changeCount = 0;
};

struct SheetRec {
  std::int32_t id = 0;
  std::u16string name;
  CharAttrs attrs;
};

// A paragraph style sheet: paragraph attributes and, optionally, the
// character style sheet its text takes.
struct ParaSheetRec {
  std::int32_t id = 0;
  std::u16string name;
  ParaAttrs attrs;                // attrs.styleSheetId is the sheet's own id
  std::int32_t charStyleId = -1;  // character style sheet id; -1 none
};

// Hash of a paragraph attribute record, for interning.
struct ParaAttrsHash {
  std::size_t operator()(const ParaAttrs& a) const noexcept;
};


struct Spread {
  std::int16_t pages = 1;
  std::vector<std::int32_t> boxes;  // the host's order
};

// Hash of a character attribute record, for interning.
struct CharAttrsHash {
  std::size_t operator()(const CharAttrs& a) const noexcept;
};

struct DocState {
  std::u16string layoutName = u"Layout 1";
  Fixed pageWidth = toFixed(595.2756);
  Fixed pageHeight = toFixed(841.8898);
  bool facing = false;
  float zoom = 1.0f;
  std::vector<Spread> spreads;
  std::unordered_map<std::int32_t, Box> boxes;
  std::unordered_map<std::int32_t, Story> stories;
  std::int32_t nextBoxId = 1;
  std::int32_t nextStoryId = 1;
  std::vector<CharAttrs> attrTable;  // id = index; 0 is the default record
  std::unordered_map<CharAttrs, std::int32_t, CharAttrsHash> attrIndex;
  std::vector<SheetRec> sheets;
  std::int32_t nextSheetId = 1;
  std::vector<ParaAttrs> paraTable;  // id = index; 0 is the default record
  std::unordered_map<ParaAttrs, std::int32_t, ParaAttrsHash> paraIndex;
  std::vector<ParaSheetRec> paraSheets;
  std::int32_t nextParaSheetId = 1;
  std::vector<ColourInfo> colours;
  SlugMap slugs;
  std::int64_t textUnits = 0;  // UTF-16 units in all stories (limit kMaxStoryChars)

  DocState();
  std::int32_t intern(const CharAttrs& attrs);
  const CharAttrs& attrsOf(std::int32_t id) const;
  std::int32_t internPara(const ParaAttrs& attrs);
  const ParaAttrs& paraAttrsOf(std::int32_t id) const;  // the default record for an unknown id
  // The record of the paragraph that holds unit pos of the story (the
  // default record for a story without paragraph formatting or pos out of range).
  const ParaAttrs& paragraphAttrs(const Story& story, std::int32_t pos) const;
  Box* box(std::int32_t id);
  Story* story(std::int32_t id);
  std::int16_t pageCount() const;
  std::int16_t firstPageOf(std::int16_t spread) const;  // 1-based spread
  std::int16_t spreadOfPage(std::int16_t page) const;
};

struct Document {
  DocRef ref = kNoDoc;
  ProjectRef project = -1;
  DocState state;
  std::vector<DocState> undo;
  std::vector<DocState> redo;
  bool snapshotTaken = false;  // inside the current command sequence
  bool changed = false;
  std::uint64_t changeCount = 0;
  std::uint64_t redrawCount = 0;
};

struct ProjectSource;

struct Project {
  ProjectRef ref = -1;
  std::u16string name;
  std::string path;  // empty until saved or when opened from memory
  std::int32_t window = 0;
  std::vector<DocRef> layouts;
  // The text of the file the project was read from or last saved as, for
  // saving it back as it was written (internal/ProjectSource.h); none for a
  // new project or one read from memory.
  std::shared_ptr<const ProjectSource> source;
};

struct OutputStyle {
  std::uintptr_t serial = 0;
  std::u16string name;
  OutputKind kind = OutputKind::kPDF;
  std::string settings;  // XML text
};

struct CallbackRec {
  std::int32_t id = 0;
  CallbackKind kind = CallbackKind::kIdle;
  HostCallback fn;
  bool enabled = false;
  OSType owner = 0;
  std::int32_t flags = 0;
  std::int32_t priority = 0;
};

struct Host {
  std::map<DocRef, std::unique_ptr<Document>> docs;
  std::map<ProjectRef, std::unique_ptr<Project>> projects;
  std::vector<ProjectRef> windowOrder;  // front first
  DocRef nextDoc = 0;
  ProjectRef nextProject = 0;
  std::int32_t nextWindow = 1;
  std::int32_t untitled = 0;
  DocRef front = kNoDoc;
  std::uint64_t curBox = 0;
  std::vector<std::uint64_t> selection;
  std::vector<OutputStyle> outputStyles;
  std::uintptr_t nextStyleSerial = 1;
  std::vector<CallbackRec> callbacks;
  std::int32_t nextCallbackId = 1;
  int sequenceDepth = 0;
  std::vector<std::u16string> fonts;
  std::vector<HostErr> reportedErrors;
  std::vector<OSType> xtensions;
  struct Activation {
    OSType id = 0;
    ActivationRoutine routine;
    bool ran = false;
    bool active = false;
  };
  std::vector<Activation> activations;
  bool unavailableGroups[8] = {};
  bool slugWritesRefused = false;
  bool focus = true;
  bool busy = false;
  std::string lastProjectError;
  std::unique_ptr<OutputJob> job;
  std::int16_t outputKind = 0;
  std::uint64_t textEditsFinished = 0;
  std::uint64_t storyCounter = 0;  // source of Story::changeCount values
  // Bumped whenever a Document, a DocState or a Story may go away (close,
  // reset, undo and redo, disposing or erasing a story): lookups that keep
  // pointers between requests (docOfStory) trust them only while it holds.
  std::uint64_t generation = 0;
  // Saves of a file that fell back to the writer's text because the merge
  // with what the file said did not read back as the project (tests and
  // fuzzing watch it; none is expected).
  std::uint64_t mergesRefused = 0;
};

Host& host();
void resetOutputStyles();
// Shell.h's state: palettes, menus and the clock.
void resetShell();

// Handles.
inline std::uint64_t packHandle(DocRef doc, std::int32_t id) {
  return (std::uint64_t(std::uint32_t(doc + 1)) << 32) | std::uint32_t(id);
}
inline DocRef handleDoc(std::uint64_t h) { return DocRef(std::uint32_t(h >> 32)) - 1; }
inline std::int32_t handleId(std::uint64_t h) { return std::int32_t(std::uint32_t(h)); }
template <class T>
T toHandle(std::uint64_t v) {
  return reinterpret_cast<T>(static_cast<std::uintptr_t>(v));
}
template <class T>
std::uint64_t fromHandle(T h) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}
inline boxid makeBoxId(DocRef doc, std::int32_t id) { return toHandle<boxid>(packHandle(doc, id)); }
inline StoryRef makeStoryRef(DocRef doc, std::int32_t id) {
  return toHandle<StoryRef>(packHandle(doc, id));
}

Document* findDoc(DocRef doc);
// The document and box a handle names; null when it names nothing.
Document* docOfBox(boxid box, Box** out);
Document* docOfStory(StoryRef story, Story** out);
Document* docOfCollection(void* handle);  // story collections, sheets, colour lists

// Call before changing a document (after the request was checked): takes the
// undo snapshot inside a command sequence, clears undo history outside one,
// marks the document changed.
void beginChange(Document* d);
void touchStory(Story& s);

// Helpers of the model used by several files.
std::int16_t pageOfBoxIn(const DocState& st, const Box& b);
std::int16_t spreadOfBoxIn(const DocState& st, const Box& b);
fixedrect pageRectIn(const DocState& st, std::int16_t page);
// Copies box srcId of src (with content, text, anchored boxes, group members,
// slugs) into dst as a box placed on spread (0 = not on a spread), moved by
// dh, dv (16.16; edges clamped to the range, so callers refuse what would
// not fit first). copyRange limits the text copied (whole story when start < 0).
std::int32_t copyBoxInto(const DocState& src, std::int32_t srcId, DocState& dst,
                         std::int16_t spread, std::int64_t dh, std::int64_t dv,
                         std::int32_t rangeStart = -1, std::int32_t rangeEnd = -1);
// Inserts src's text [start, end) with attributes and anchored-box copies into dst story.
void copyTextInto(const DocState& src, const Story& from, std::int32_t start, std::int32_t end,
                  DocState& dst, Story& to, std::int32_t pos);
// Removes a box and everything that lives in it from the state (not from
// lists that hold it: the caller detaches it first).
void eraseBoxTree(DocState& st, std::int32_t id);
void detachBox(DocState& st, Box& b);
// Text primitives on a story of st (no checks, no undo): insert units with
// one attribute id each (shifting anchors and the selection), erase a range
// (boxes anchored in it are erased with it).
void storyInsert(DocState& st, Story& s, std::int32_t pos, const std::u16string& units,
                 const std::vector<std::int32_t>& attrs);
// The same with one attribute id for all the units.
void storyInsert(DocState& st, Story& s, std::int32_t pos, const std::u16string& units,
                 std::int32_t attr);
// The same for copied text: paraIds holds the copied paragraph record ids
// (ids of st, one per unit; empty: all default). A paragraph of the result
// that holds text of s keeps the record of the paragraph the text landed in;
// a paragraph made of copied text only keeps its copied record.
void storyInsert(DocState& st, Story& s, std::int32_t pos, const std::u16string& units,
                 const std::vector<std::int32_t>& attrs, const std::vector<std::int32_t>& paraIds);
// The id in dst of src's paragraph record id: the record by value, its
// paragraph style sheet mapped to dst's sheet of the same name (none when
// dst has no such sheet).
std::int32_t carryParaRecord(const DocState& src, std::int32_t id, DocState& dst);
void storyErase(DocState& st, Story& s, std::int32_t start, std::int32_t end);
// Links box a (end of its chain) to box b (head of another chain): b's text
// moves to the end of a's story.
void linkChain(DocState& st, Box& a, Box& b);
// The stories shown by the text boxes that sit in story s (boxes anchored in
// it and the members of anchored groups), each with the box that shows it.
void storiesInside(const DocState& st, const Story& s,
                   std::vector<std::pair<std::int32_t, std::int32_t>>& out);
// True when story inner sits in story outer: it is shown by a box anchored
// in outer, or in a story that sits in outer, to any depth.
bool storySitsIn(const DocState& st, std::int32_t inner, std::int32_t outer);
// The new-document colour list.
std::vector<ColourInfo> standardColours();
// A new project registered with the host from ready documents (loader, newProject).
ProjectRef registerProject(std::unique_ptr<Project> p, std::vector<std::unique_ptr<Document>> docs);
// UTF conversions of host strings with the one codec (base/Utf.h), lossy:
// invalid bytes and unpaired surrogates become U+FFFD. Project files are
// checked strictly before their text gets here.
inline std::string toUTF8(const std::u16string& s) { return base::utf8FromUTF16Lossy(s); }
inline std::u16string fromUTF8(const std::string& s) { return base::utf16FromUTF8Lossy(s); }

}  // namespace xt::detail
