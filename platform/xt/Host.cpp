// The host's process-wide state: projects and documents, window order and
// focus, strings and files, events, callbacks and undo.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "xt/internal/Model.h"
#include "xt/internal/Pictures.h"

namespace xt {

namespace detail {

// The state is built on the first call, so code that runs during static initialisation can use it
// too. Later calls return the same object.
Host& host() {
  static Host h;
  return h;
}

// Packs the fields side by side in two words. The casts to unsigned come first because a negative
// value would otherwise be sign-extended over its neighbours: a font of -1 has to fill 16 bits,
// not 64.
std::size_t CharAttrsHash::operator()(const CharAttrs& a) const noexcept {
  std::uint64_t v = std::uint64_t(std::uint16_t(a.font)) |
                    (std::uint64_t(std::uint16_t(a.typeStyle)) << 16) |
                    (std::uint64_t(std::uint32_t(a.size)) << 32);
  std::uint64_t w = std::uint64_t(std::uint16_t(a.colorId)) |
                    (std::uint64_t(std::uint32_t(a.shade)) << 16) |
                    (std::uint64_t(std::uint32_t(a.styleSheetId)) << 48);
  // One word is multiplied before the two are combined, so equal bit patterns in both do not
  // simply cancel out.
  return std::hash<std::uint64_t>()(v * 0x9E3779B97F4A7C15ull ^ w);
}

std::size_t ParaAttrsHash::operator()(const ParaAttrs& a) const noexcept {
  std::uint64_t h =
      std::uint64_t(std::uint16_t(a.align)) ^ (std::uint64_t(std::uint32_t(a.leading)) << 16);
  // The multiplication makes the order count: a space before of 12 with 0 after hashes differently
  // from 0 before with 12 after, which a plain exclusive-or would not tell apart.
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x9E3779B97F4A7C15ull; };
  mix(std::uint32_t(a.spaceBefore));
  mix(std::uint32_t(a.spaceAfter));
  mix(std::uint32_t(a.leftIndent));
  mix(std::uint32_t(a.rightIndent));
  mix(std::uint32_t(a.firstIndent));
  mix(std::uint32_t(a.styleSheetId));
  for (const TabStop& t : a.tabs)
    mix(std::uint64_t(std::uint32_t(t.position)) | (std::uint64_t(std::uint16_t(t.kind)) << 32) |
        (std::uint64_t(t.alignOn) << 40) | (std::uint64_t(t.fill) << 56));
  return std::size_t(h);
}

// Entry 0 of both tables is the default attributes. The lookups fall back on it for a bad id, so
// it must exist before any of them runs and has to stay first.
DocState::DocState() {
  attrTable.push_back(CharAttrs{});
  attrIndex.emplace(CharAttrs{}, 0);
  paraTable.push_back(ParaAttrs{});
  paraIndex.emplace(ParaAttrs{}, 0);
  colours = standardColours();
}

// Equal attributes share one id, so comparing ids is enough to compare attributes within a
// document. Table and index must grow together: the new id is the table's size before the push,
// which is the slot the entry then takes.
std::int32_t DocState::intern(const CharAttrs& a) {
  auto it = attrIndex.find(a);
  if (it != attrIndex.end()) return it->second;
  auto id = std::int32_t(attrTable.size());
  attrTable.push_back(a);
  attrIndex.emplace(a, id);
  return id;
}

const CharAttrs& DocState::attrsOf(std::int32_t id) const {
  if (id < 0 || std::size_t(id) >= attrTable.size()) return attrTable[0];
  return attrTable[std::size_t(id)];
}

std::int32_t DocState::internPara(const ParaAttrs& a) {
  auto it = paraIndex.find(a);
  if (it != paraIndex.end()) return it->second;
  auto id = std::int32_t(paraTable.size());
  paraTable.push_back(a);
  paraIndex.emplace(a, id);
  return id;
}

const ParaAttrs& DocState::paraAttrsOf(std::int32_t id) const {
  if (id < 0 || std::size_t(id) >= paraTable.size()) return paraTable[0];
  return paraTable[std::size_t(id)];
}

// Two fallbacks meet here: a position outside the story's list gives the default paragraph, and so
// does an id in the list that the table does not hold.
const ParaAttrs& DocState::paragraphAttrs(const Story& story, std::int32_t pos) const {
  if (pos < 0 || std::size_t(pos) >= story.paraAttrs.size()) return paraTable[0];
  return paraAttrsOf(story.paraAttrs[std::size_t(pos)]);
}

Box* DocState::box(std::int32_t id) {
  auto it = boxes.find(id);
  return it == boxes.end() ? nullptr : &it->second;
}

Story* DocState::story(std::int32_t id) {
  auto it = stories.find(id);
  return it == stories.end() ? nullptr : &it->second;
}

std::int16_t DocState::pageCount() const {
  int n = 0;
  for (const auto& s : spreads) n += s.pages;
  return std::int16_t(n);
}

// Spreads and pages both count from 1, and 0 means there is no such spread. With spreads of 2, 2
// and 1 pages, spread 3 starts on page 1 + 2 + 2 = 5.
std::int16_t DocState::firstPageOf(std::int16_t spread) const {
  if (spread < 1 || std::size_t(spread) > spreads.size()) return 0;
  int n = 1;
  for (int i = 0; i < spread - 1; ++i) n += spreads[std::size_t(i)].pages;
  return std::int16_t(n);
}

// Adds up pages until the total reaches the one asked for. With spreads of 2, 2 and 1 pages the
// totals are 2, 4 and 5, so page 4 lies on spread 2. A page past the end gives 0.
std::int16_t DocState::spreadOfPage(std::int16_t page) const {
  if (page < 1) return 0;
  int n = 0;
  for (std::size_t i = 0; i < spreads.size(); ++i) {
    n += spreads[i].pages;
    if (page <= n) return std::int16_t(i + 1);
  }
  return 0;
}

// None and White have the same components, as do Black and Registration, so code that has to tell
// them apart must go by the id.
std::vector<ColourInfo> standardColours() {
  return {
      {0, u"None", 1, 1, 1},         {1, u"White", 1, 1, 1}, {2, u"Black", 0, 0, 0},
      {3, u"Registration", 0, 0, 0}, {4, u"Cyan", 0, 1, 1},  {5, u"Magenta", 1, 0, 1},
      {6, u"Yellow", 1, 1, 0},       {7, u"Red", 1, 0, 0},   {8, u"Green", 0, 1, 0},
      {9, u"Blue", 0, 0, 1},
  };
}

Document* findDoc(DocRef doc) {
  auto& h = host();
  auto it = h.docs.find(doc);
  return it == h.docs.end() ? nullptr : it->second.get();
}

// Sets the out pointer only on success; on failure the caller's variable keeps what it held.
Document* docOfBox(boxid box, Box** out) {
  if (!box) return nullptr;
  auto v = fromHandle(box);
  Document* d = findDoc(handleDoc(v));
  if (!d) return nullptr;
  Box* b = d->state.box(handleId(v));
  if (!b) return nullptr;
  if (out) *out = b;
  return d;
}

namespace {

// The stories named last on this thread. A text edit makes a run of
// requests on one story (and a copy alternates between two), so most
// lookups are answered here. An entry holds while host().generation is
// unchanged: nothing it points to can have gone away since. Only stories
// found are kept, so a new document or story needs no bump.
struct StoryLookup {
  std::uint64_t handle = 0;  // 0: empty
  std::uint64_t generation = 0;
  Document* doc = nullptr;
  Story* story = nullptr;
};
thread_local StoryLookup lastStories[2];  // most recent first

}  // namespace

Document* docOfStory(StoryRef story, Story** out) {
  // Handle 0 marks an empty entry, so a null story has to be turned away before the entries are
  // compared.
  if (!story) return nullptr;
  const auto v = fromHandle(story);
  const std::uint64_t gen = host().generation;
  StoryLookup* hit = nullptr;
  if (lastStories[0].handle == v && lastStories[0].generation == gen) {
    hit = &lastStories[0];
  } else if (lastStories[1].handle == v && lastStories[1].generation == gen) {
    // The swap keeps the latest story in front. In a copy between stories A and B both stay
    // cached, since a miss overwrites only the entry used longest ago.
    std::swap(lastStories[0], lastStories[1]);
    hit = &lastStories[0];
  }
  if (!hit) {
    Document* d = findDoc(handleDoc(v));
    if (!d) return nullptr;
    Story* s = d->state.story(handleId(v));
    if (!s) return nullptr;
    lastStories[1] = lastStories[0];
    lastStories[0] = {v, gen, d, s};
    hit = &lastStories[0];
  }
  if (out) *out = hit->story;
  return hit->doc;
}

Document* docOfCollection(void* handle) {
  if (!handle) return nullptr;
  // The handle is the document number plus one, so that document 0 still has a handle that is not
  // null: a handle of 1 means document 0.
  return findDoc(DocRef(reinterpret_cast<std::uintptr_t>(handle)) - 1);
}

// Must be called before the state is altered, because the undo step is a copy of the state as it
// stands. Inside a command sequence only the first change to a document takes a copy, so the whole
// sequence is undone as one step.
void beginChange(Document* d) {
  auto& h = host();
  if (h.sequenceDepth > 0) {
    if (!d->snapshotTaken) {
      // Snapshots of large documents are big: keep the most recent steps only.
      constexpr std::size_t kMaxUndoSteps = 16;
      if (d->undo.size() >= kMaxUndoSteps) d->undo.erase(d->undo.begin());
      d->undo.push_back(d->state);
      d->redo.clear();
      d->snapshotTaken = true;
    }
  } else {
    // A change outside a sequence has no snapshot. The stored states would no longer be one step
    // away from the present one, so both stacks are dropped.
    d->undo.clear();
    d->redo.clear();
  }
  d->changed = true;
  ++d->changeCount;
}

// The number comes from one counter shared by all stories, so a count given here also differs from
// those given to other stories, not just from this story's earlier ones.
void touchStory(Story& s) { s.changeCount = ++host().storyCounter; }

// Takes ownership of the project and its documents and numbers them. The project goes to the front
// of the window order, but the front document is left alone, so the caller sets that, as
// newProject does.
ProjectRef registerProject(std::unique_ptr<Project> p,
                           std::vector<std::unique_ptr<Document>> docs) {
  auto& h = host();
  p->ref = h.nextProject++;
  p->window = h.nextWindow++;
  for (auto& d : docs) {
    d->ref = h.nextDoc++;
    d->project = p->ref;
    p->layouts.push_back(d->ref);
    h.docs.emplace(d->ref, std::move(d));
  }
  ProjectRef ref = p->ref;
  h.projects.emplace(ref, std::move(p));
  h.windowOrder.insert(h.windowOrder.begin(), ref);
  return ref;
}

}  // namespace detail

using namespace detail;

void resetHost() {
  auto& h = host();
  // Makes the cached story lookups stale, since the documents they point into are destroyed next.
  // The counters that number projects, documents, windows and callbacks are not cleared here.
  ++h.generation;
  h.docs.clear();
  h.projects.clear();
  h.windowOrder.clear();
  h.front = kNoDoc;
  h.curBox = 0;
  h.selection.clear();
  h.callbacks.clear();
  h.sequenceDepth = 0;
  h.fonts.clear();
  h.reportedErrors.clear();
  h.xtensions.clear();
  h.activations.clear();
  for (auto& g : h.unavailableGroups) g = false;
  h.slugWritesRefused = false;
  h.focus = true;
  h.busy = false;
  h.lastProjectError.clear();
  h.job.reset();
  h.outputKind = 0;
  h.untitled = 0;
  resetOutputStyles();
  resetShell();
  clearPictureCache();
}

// ---------------------------------------------------------------------------
// Identification

HostErr registerXTension(OSType id, std::int32_t apiVersion) {
  auto& h = host();
  if (apiVersion <= 0) return kErrParam;
  if (std::find(h.xtensions.begin(), h.xtensions.end(), id) != h.xtensions.end())
    return kErrRefused;
  h.xtensions.push_back(id);
  return kNoErr;
}

HostErr registerActivationCallback(OSType id, ActivationRoutine routine) {
  auto& h = host();
  if (!routine || std::find(h.xtensions.begin(), h.xtensions.end(), id) == h.xtensions.end())
    return kErrParam;
  // A second routine for the same plug-in replaces the first but keeps its ran flag, so a plug-in
  // that has already been activated is not run again.
  for (auto& a : h.activations)
    if (a.id == id) {
      a.routine = std::move(routine);
      return kNoErr;
    }
  h.activations.push_back({id, std::move(routine)});
  return kNoErr;
}

// Runs each routine that has not run yet and goes on after a failure. For results of 0, 5 and 3
// the first plug-in is active, the other two are not, and 5 is returned.
std::int32_t activateXTensions(const XTSetupRecord& setup) {
  std::int32_t first = 0;
  // By index: a routine may register further plug-ins.
  for (std::size_t i = 0; i < host().activations.size(); ++i) {
    if (host().activations[i].ran) continue;
    // Set before the call, so that a routine which calls activateXTensions itself is not entered a
    // second time.
    host().activations[i].ran = true;
    // Runs from a copy, because registering further routines can move the list or replace this
    // entry while the routine is still running.
    ActivationRoutine routine = host().activations[i].routine;
    const std::int32_t result = routine(setup);
    if (i >= host().activations.size()) break;  // the routine reset the host
    host().activations[i].active = result == 0;
    if (result != 0 && first == 0) first = result;
  }
  return first;
}

bool xtensionActive(OSType id) {
  for (const auto& a : host().activations)
    if (a.id == id) return a.active;
  return false;
}

HostErr bindFunctionGroup(FunctionGroup group) {
  auto i = std::size_t(group);
  if (i >= 8) return kErrParam;
  return host().unavailableGroups[i] ? kErrNotImplemented : kNoErr;
}

void setFunctionGroupAvailable(FunctionGroup group, bool available) {
  auto i = std::size_t(group);
  // Stored as unavailable, so the false values that resetHost writes make all groups available
  // again.
  if (i < 8) host().unavailableGroups[i] = !available;
}

// ---------------------------------------------------------------------------
// Strings and files

QXStringRef newQXString(const std::u16string& text) { return new QXString{text}; }
QXStringRef newQXStringUTF8(const std::string& text) { return new QXString{fromUTF8(text)}; }
std::u16string qxStringText(QXStringRef s) { return s ? s->text : std::u16string(); }
void disposeQXString(QXStringRef s) { delete s; }

XFileInfoRef newFileInfo(const std::string& posixPath) { return new XFileInfo{posixPath}; }
std::string fileInfoPath(XFileInfoRef f) { return f ? f->path : std::string(); }
void disposeFileInfo(XFileInfoRef f) { delete f; }

XReadStreamRef openFileForReading(const std::string& posixPath) {
  struct stat st {};
  // Only a regular file passes; opening for reading can succeed on a directory, and the failure
  // would then show only at the first read.
  if (posixPath.empty() || ::stat(posixPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return nullptr;
  std::FILE* f = std::fopen(posixPath.c_str(), "rb");
  if (!f) return nullptr;
  return new XReadStream{posixPath, f};
}

std::string readStreamPath(XReadStreamRef s) { return s ? s->path : std::string(); }

// Closes the file and frees the stream, so the reference must not be used afterwards.
void closeReadStream(XReadStreamRef s) {
  if (!s) return;
  if (s->file) std::fclose(s->file);
  delete s;
}

// ---------------------------------------------------------------------------
// Projects

namespace {

Project* findProject(ProjectRef ref) {
  auto& h = host();
  // With no project open this becomes -1, which is then looked up like any other number.
  if (ref == kCurrentProject) ref = currentProject();
  auto it = h.projects.find(ref);
  return it == h.projects.end() ? nullptr : it->second.get();
}

// After the front document went away: the front project's first layout.
void refreshFront() {
  auto& h = host();
  // A front document that is still open stays in front, even if its project's window is not the
  // first.
  if (findDoc(h.front)) return;
  h.front = kNoDoc;
  if (!h.windowOrder.empty()) {
    Project* p = findProject(h.windowOrder.front());
    if (p && !p->layouts.empty()) h.front = p->layouts.front();
  }
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProjectRef newProject(const DocumentSetup& setup) {
  auto& h = host();
  auto p = std::make_unique<Project>();
  p->name = u"Project" + fromUTF8(std::to_string(++h.untitled));
  auto d = std::make_unique<Document>();
  // Pages larger than a project file may hold are clamped to that size, so a
  // spread of two pages stays inside the 16.16 range.
  const Fixed kMaxPage = toFixed(kMaxPagePoints);
  d->state.pageWidth =
      setup.pageWidth > 0 ? std::min(setup.pageWidth, kMaxPage) : toFixed(595.2756);
  d->state.pageHeight =
      setup.pageHeight > 0 ? std::min(setup.pageHeight, kMaxPage) : toFixed(841.8898);
  d->state.facing = setup.facingPages;
  d->state.layoutName = setup.layoutName;
  // A count of 0 or less becomes one page, so a new layout always has at least one spread.
  int pages = std::clamp<int>(setup.pageCount, 1, kMaxPages);
  for (int i = 0; i < pages;) {
    Spread s;
    // Facing pages are paired from the first page on and an odd last page stands alone: 5 pages
    // become spreads of 2, 2 and 1. Without facing pages each page gets its own spread.
    s.pages = std::int16_t(setup.facingPages && i + 1 < pages ? 2 : 1);
    i += s.pages;
    d->state.spreads.push_back(std::move(s));
  }
  std::vector<std::unique_ptr<Document>> docs;
  docs.push_back(std::move(d));
  ProjectRef ref = registerProject(std::move(p), std::move(docs));
  h.front = findProject(ref)->layouts.front();
  h.curBox = 0;
  h.selection.clear();
  return ref;
}

std::int32_t projectCount() { return std::int32_t(host().windowOrder.size()); }

ProjectRef projectAt(std::int32_t index) {
  auto& h = host();
  if (index < 0 || std::size_t(index) >= h.windowOrder.size()) return -1;
  return h.windowOrder[std::size_t(index)];
}

std::int32_t projectWindow(ProjectRef project) {
  Project* p = findProject(project);
  return p ? p->window : 0;
}

ProjectRef currentProject() {
  auto& h = host();
  return h.windowOrder.empty() ? -1 : h.windowOrder.front();
}

HostErr setCurrentProject(ProjectRef project) {
  auto& h = host();
  Project* p = findProject(project);
  if (!p) return kErrParam;
  auto it = std::find(h.windowOrder.begin(), h.windowOrder.end(), p->ref);
  // Rotating moves one project to the front and keeps the others in order: choosing C in A, B, C
  // gives C, A, B.
  std::rotate(h.windowOrder.begin(), it, it + 1);
  // The current box and the selection belong to the front document, so they are kept if that
  // document is already in this project. The comparison uses p->ref because the argument may be
  // kCurrentProject.
  if (projectForDoc(h.front) != p->ref) {
    h.front = p->layouts.empty() ? kNoDoc : p->layouts.front();
    h.curBox = 0;
    h.selection.clear();
  }
  return kNoErr;
}

HostErr projectName(ProjectRef project, std::u16string& name) {
  Project* p = findProject(project);
  if (!p) return kErrParam;
  name = p->name;
  return kNoErr;
}

// On success the caller owns the file info. A project that was never saved has no path and gives
// kErrGeneric, with the reference left null.
HostErr projectFileInfo(ProjectRef project, XFileInfoRef& file) {
  file = nullptr;
  Project* p = findProject(project);
  if (!p) return kErrParam;
  if (p->path.empty()) return kErrGeneric;
  file = newFileInfo(p->path);
  return kNoErr;
}

std::vector<DocRef> layoutsOfProject(ProjectRef project) {
  Project* p = findProject(project);
  return p ? p->layouts : std::vector<DocRef>();
}

ProjectRef projectForDoc(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? d->project : -1;
}

HostErr openProjectFile(XFileInfoRef file, std::int32_t options) {
  if (!file) return kErrParam;
  return openProjectFile(file->path, options);
}

HostErr openProjectFile(const std::string& path, std::int32_t options) {
  auto& h = host();
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    h.lastProjectError = path + ": no such file";
    return kErrFileNotFound;
  }
  std::string error;
  ProjectRef ref = loadProjectFile(path, error);
  if (ref < 0) {
    h.lastProjectError = error;
    // The error code is chosen by words in the loader's message, so rewording a message there can
    // change the code returned here. A message that matches none of them counts as a bad file.
    if (error.find("too large") != std::string::npos || error.find("limit") != std::string::npos)
      return kErrLimit;
    if (error.find("cannot read") != std::string::npos) return kErrFileNotFound;
    return kErrBadFile;
  }
  h.lastProjectError.clear();
  Project* p = findProject(ref);
  h.front = p->layouts.empty() ? kNoDoc : p->layouts.front();
  h.curBox = 0;
  h.selection.clear();
  return kNoErr;
}

HostErr saveProject(ProjectRef project) {
  Project* p = findProject(project);
  if (!p) return kErrParam;
  if (p->path.empty()) return kErrGeneric;
  return saveProjectAs(p->ref, p->path);
}

// Path, name and the changed flags are updated only after the write has succeeded, so a failed
// save leaves the project as it was, still marked as changed.
HostErr saveProjectAs(ProjectRef project, const std::string& path) {
  auto& h = host();
  Project* p = findProject(project);
  if (!p) return kErrParam;
  std::string error;
  HostErr err = writeProjectFile(p->ref, path, error, SavedFile::kProjectFile);
  if (err) {
    h.lastProjectError = error;
    return err;
  }
  h.lastProjectError.clear();
  p->path = path;
  p->name = fromUTF8(baseName(path));
  for (DocRef d : p->layouts)
    if (Document* doc = findDoc(d)) doc->changed = false;
  return kNoErr;
}

HostErr saveProjectCopy(DocRef doc, XFileInfoRef file) {
  if (!file) return kErrParam;
  return saveProjectCopy(doc, file->path);
}

// Writes the whole project that the document belongs to. The project keeps its own path and name,
// and its documents stay marked as changed, since only the copy is up to date.
HostErr saveProjectCopy(DocRef doc, const std::string& path) {
  auto& h = host();
  Document* d = findDoc(doc);
  if (!d || path.empty()) return kErrParam;
  std::string error;
  HostErr err = writeProjectFile(d->project, path, error);
  h.lastProjectError = err ? error : std::string();
  return err;
}

HostErr closeProject(ProjectRef project) {
  auto& h = host();
  Project* p = findProject(project);
  if (!p) return kErrParam;
  // The number is taken first because the argument may be kCurrentProject, whose meaning changes
  // once the window order does.
  ProjectRef ref = p->ref;
  // Has to change whenever documents go away; otherwise docOfStory could return a pointer into a
  // destroyed document.
  ++h.generation;
  for (DocRef d : p->layouts) {
    h.docs.erase(d);
    if (handleDoc(h.curBox) == d) {
      h.curBox = 0;
      h.selection.clear();
    }
  }
  h.windowOrder.erase(std::find(h.windowOrder.begin(), h.windowOrder.end(), ref));
  h.projects.erase(ref);
  // Comes last, because it picks the new front document from the projects that are left in the
  // window order.
  refreshFront();
  return kNoErr;
}

const std::string& lastProjectError() { return host().lastProjectError; }

// ---------------------------------------------------------------------------
// Documents

DocRef xtGetCurDocRef() {
  // The stored front document may have been closed since, so it is checked, and replaced if need
  // be, before it is returned.
  refreshFront();
  return host().front;
}

HostErr setFrontDoc(DocRef doc) {
  auto& h = host();
  Document* d = findDoc(doc);
  if (!d) return kErrParam;
  auto it = std::find(h.windowOrder.begin(), h.windowOrder.end(), d->project);
  std::rotate(h.windowOrder.begin(), it, it + 1);
  // Bringing the same document forward again keeps its current box and selection.
  if (h.front != doc) {
    h.curBox = 0;
    h.selection.clear();
  }
  h.front = doc;
  return kNoErr;
}

bool docIsOpen(DocRef doc) { return findDoc(doc) != nullptr; }

bool isFacingPages(DocRef doc) {
  Document* d = findDoc(doc);
  return d && d->state.facing;
}

Fixed pageWidth(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? d->state.pageWidth : 0;
}

Fixed pageHeight(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? d->state.pageHeight : 0;
}

std::u16string layoutName(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? d->state.layoutName : std::u16string();
}

// Marks a change without taking a snapshot or clearing the undo steps, unlike beginChange.
void noteDocChanged(DocRef doc, std::int32_t kind) {
  Document* d = findDoc(doc);
  if (!d) return;
  d->changed = true;
  ++d->changeCount;
}

bool docIsChanged(DocRef doc) {
  Document* d = findDoc(doc);
  return d && d->changed;
}

// Saving clears the changed flag but not this count, so a caller can compare two readings to see
// whether the document changed in between.
std::uint64_t docChangeCount(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? d->changeCount : 0;
}

void redrawDoc(DocRef doc) {
  if (doc == kNoDoc) doc = xtGetCurDocRef();
  if (Document* d = findDoc(doc)) ++d->redrawCount;
}

std::uint64_t redrawCount(DocRef doc) {
  if (doc == kNoDoc) doc = xtGetCurDocRef();
  Document* d = findDoc(doc);
  return d ? d->redrawCount : 0;
}

float viewScale(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? d->state.zoom : 0.0f;
}

HostErr setViewScale(DocRef doc, float scale) {
  Document* d = findDoc(doc);
  // Written as a negated comparison so that NaN is refused along with zero and negative scales.
  if (!d || !(scale > 0.0f) || scale > 100.0f) return kErrParam;
  // The zoom is part of the document's state, so undo and redo bring back the zoom of their
  // snapshot. Setting it does not mark the document as changed.
  d->state.zoom = scale;
  return kNoErr;
}

bool frontDocHasFocus() { return xtGetCurDocRef() != kNoDoc && host().focus; }
void setFrontDocFocus(bool focused) { host().focus = focused; }

void bringFrontDocToFront() {
  DocRef d = xtGetCurDocRef();
  if (d == kNoDoc) return;
  setFrontDoc(d);
  host().focus = true;
}

bool hostIsBusy() { return host().busy; }
void setHostBusy(bool busy) { host().busy = busy; }

void reportHostError(HostErr code) {
  if (code == kNoErr) return;
  host().reportedErrors.push_back(code);
  std::fprintf(stderr, "host: error %d\n", int(code));
}

std::vector<HostErr> reportedHostErrors() { return host().reportedErrors; }

// ---------------------------------------------------------------------------
// Events

std::uint32_t getEventType(XEventRef event) { return event ? event->type : 0; }
char16_t getEventUniChar(XEventRef event) { return event ? event->uniChar : 0; }
std::uint32_t getEventModifiers(XEventRef event) { return event ? event->modifiers : 0; }

// ---------------------------------------------------------------------------
// Callbacks

std::int32_t registerCallback(CallbackKind kind, HostCallback fn, bool enabled) {
  return registerCallback(kind, std::move(fn), enabled, 0, 0, 0);
}

std::int32_t registerCallback(CallbackKind kind, HostCallback fn, bool enabled, OSType owner,
                              std::int32_t flags, std::int32_t priority) {
  auto& h = host();
  // An empty function is not registered, and 0 is returned in place of an id.
  if (!fn) return 0;
  CallbackRec r;
  r.id = h.nextCallbackId++;
  r.kind = kind;
  r.fn = std::move(fn);
  r.enabled = enabled;
  r.owner = owner;
  r.flags = flags;
  r.priority = priority;
  // Kept in calling order: by priority, highest first, then as registered.
  auto at = std::find_if(h.callbacks.begin(), h.callbacks.end(),
                         [&](const CallbackRec& other) { return other.priority < priority; });
  return h.callbacks.insert(at, std::move(r))->id;
}

std::optional<CallbackRegistration> callbackRegistration(std::int32_t id) {
  for (const auto& r : host().callbacks)
    if (r.id == id) return CallbackRegistration{r.kind, r.owner, r.flags, r.priority, r.enabled};
  return std::nullopt;
}

HostErr unregisterCallback(std::int32_t id) {
  auto& cbs = host().callbacks;
  auto it = std::find_if(cbs.begin(), cbs.end(), [id](const CallbackRec& r) { return r.id == id; });
  if (it == cbs.end()) return kErrParam;
  cbs.erase(it);
  return kNoErr;
}

HostErr setCallbackEnabled(std::int32_t id, bool enabled) {
  for (auto& r : host().callbacks)
    if (r.id == id) {
      r.enabled = enabled;
      return kNoErr;
    }
  return kErrParam;
}

bool callbackEnabled(std::int32_t id) {
  for (auto& r : host().callbacks)
    if (r.id == id) return r.enabled;
  return false;
}

// All callbacks of the kind share one params record, so each sees what earlier ones wrote. An
// error does not stop the rest; the first one is returned at the end.
HostErr callCallbacks(CallbackKind kind, CallbackParams& params) {
  params.kind = kind;
  // Collect ids first: a callback may register, unregister or switch others.
  std::vector<std::int32_t> ids;
  for (auto& r : host().callbacks)
    if (r.kind == kind && r.enabled) ids.push_back(r.id);
  HostErr first = kNoErr;
  for (std::int32_t id : ids) {
    HostCallback fn;
    // Looked up again just before the call, so a callback that an earlier one removed or switched
    // off is skipped. The function is copied because it may unregister itself while it runs.
    // Callbacks added meanwhile wait for the next round.
    for (auto& r : host().callbacks)
      if (r.id == id && r.enabled) fn = r.fn;
    if (!fn) continue;
    HostErr e = fn(params);
    if (e && !first) first = e;
  }
  return first;
}

void hostIdle() {
  CallbackParams p;
  p.doc = xtGetCurDocRef();
  callCallbacks(CallbackKind::kIdle, p);
}

bool hostKeyPress(char16_t uniChar, std::uint32_t modifiers) {
  // The event lives on the stack, so a callback must not keep the pointer after it returns.
  XEvent ev{kEventKeyDown, uniChar, modifiers};
  CallbackParams p;
  p.doc = xtGetCurDocRef();
  p.event = &ev;
  callCallbacks(CallbackKind::kKeyboard, p);
  return p.handled;
}

void hostShutdown() {
  CallbackParams p;
  callCallbacks(CallbackKind::kShutdown, p);
}

// ---------------------------------------------------------------------------
// Undo

HostErr beginCommandSequence(std::int32_t kind, std::int32_t flags) {
  ++host().sequenceDepth;
  return kNoErr;
}

HostErr endCommandSequence() {
  auto& h = host();
  if (h.sequenceDepth <= 0) return kErrParam;
  // Sequences nest, and only the outermost end closes the undo step. Two sequences, one inside the
  // other, that both change a document therefore leave a single step.
  if (--h.sequenceDepth == 0)
    for (auto& [ref, d] : h.docs) d->snapshotTaken = false;
  return kNoErr;
}

bool inCommandSequence() { return host().sequenceDepth > 0; }

namespace {

void forgetVanishedSelection(DocRef doc) {
  auto& h = host();
  // Runs after the state has been swapped, because boxExists must look at the restored boxes. The
  // selection is filtered whatever document its boxes belong to.
  if (h.curBox && handleDoc(h.curBox) == doc && !boxExists(toHandle<boxid>(h.curBox))) h.curBox = 0;
  std::erase_if(h.selection, [](std::uint64_t b) { return !boxExists(toHandle<boxid>(b)); });
}

}  // namespace

// Works only at the outermost level; with a sequence still nested inside another it is refused and
// nothing changes.
HostErr abandonCommandSequence() {
  auto& h = host();
  if (h.sequenceDepth != 1) return kErrParam;
  h.sequenceDepth = 0;
  for (auto& [ref, d] : h.docs) {
    // Only documents changed in this sequence have a snapshot from it. For the others the last
    // undo step belongs to earlier work and must stay.
    if (!d->snapshotTaken) continue;
    d->snapshotTaken = false;
    if (d->undo.empty()) continue;
    ++h.generation;
    d->state = std::move(d->undo.back());
    d->undo.pop_back();
    for (auto& [id, s] : d->state.stories) touchStory(s);
    ++d->changeCount;
    forgetVanishedSelection(ref);
  }
  return kNoErr;
}

bool undoLast(DocRef doc) {
  Document* d = findDoc(doc);
  if (!d || d->undo.empty() || host().sequenceDepth > 0) return false;
  // The stories of the present state are about to be moved away, so cached pointers to them have
  // to go stale first.
  ++host().generation;
  // The present state moves to the other stack before it is overwritten. Undo and redo only pass
  // states between the stacks, so together these hold as many steps as before.
  d->redo.push_back(std::move(d->state));
  d->state = std::move(d->undo.back());
  d->undo.pop_back();
  // Restored stories come back with their old change counts. Fresh ones let anything that compares
  // counts notice that the text may differ.
  for (auto& [id, s] : d->state.stories) touchStory(s);
  d->changed = true;
  ++d->changeCount;
  forgetVanishedSelection(doc);
  return true;
}

bool redoLast(DocRef doc) {
  Document* d = findDoc(doc);
  // Refused during a command sequence, as undo is: the snapshot on top of the undo stack must
  // remain the one that abandonCommandSequence would restore.
  if (!d || d->redo.empty() || host().sequenceDepth > 0) return false;
  ++host().generation;
  d->undo.push_back(std::move(d->state));
  d->state = std::move(d->redo.back());
  d->redo.pop_back();
  for (auto& [id, s] : d->state.stories) touchStory(s);
  d->changed = true;
  ++d->changeCount;
  forgetVanishedSelection(doc);
  return true;
}

std::int32_t undoDepth(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? std::int32_t(d->undo.size()) : 0;
}

std::int32_t redoDepth(DocRef doc) {
  Document* d = findDoc(doc);
  return d ? std::int32_t(d->redo.size()) : 0;
}

}  // namespace xt
