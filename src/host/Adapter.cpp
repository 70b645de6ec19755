// The host document adapter over the stand-in host's API. Nothing here keeps
// state: every call asks the host afresh.

#include "host/Adapter.h"

#include <limits>
#include <new>

#include "support/Localization.h"
#include "support/Paths.h"
#include "support/Strings.h"

namespace {

std::string toUTF8(const std::u16string& text) { return utf8FromUTF16(text); }

// An absent extension leaves the path alone, while a present but empty one still goes to the
// replacement. That difference is what lets callers ask for the extension to be removed.
std::optional<std::string> withExtension(std::string path,
                                         std::optional<std::string_view> extension) {
  if (extension) return stringByReplacingPathExtension(path, *extension);
  return path;
}

// Only the kCurrentProject marker is looked up; other references pass through unchanged. The
// result can still be negative, so callers test it after resolving, not before.
ProjectRef resolveProject(ProjectRef project) {
  return project == xt::kCurrentProject ? xt::currentProject() : project;
}

}  // namespace

// ---------------------------------------------------------------------------
// Documents and projects

DocRef frontDocRef() { return xt::xtGetCurDocRef(); }

std::optional<std::string> pathForDoc(DocRef& doc, std::optional<std::string_view> extension) {
  if (doc == kNoDocRef) doc = xt::xtGetCurDocRef();
  if (doc == kNoDocRef) return std::nullopt;
  const ProjectRef project = xt::projectForDoc(doc);
  // This test has to come before the hand-over: pathForProject reads -1 as the current project, so
  // a document without a project would otherwise get the path of some other project's file.
  if (project < 0) return std::nullopt;
  return pathForProject(project, extension);
}

std::optional<std::string> pathForProject(ProjectRef project,
                                          std::optional<std::string_view> extension) {
  project = resolveProject(project);
  if (project < 0) return std::nullopt;
  XFileInfoRef ref = nullptr;
  if (xt::projectFileInfo(project, ref) != xt::kNoErr) {
    // No XFile owns the reference yet, so one handed out along with an error has to be released by
    // hand.
    if (ref) xt::disposeFileInfo(ref);
    return std::nullopt;
  }
  // From here the XFile owns the reference and releases it on each return below; the path is a
  // separate string and outlives it.
  const XFile file(ref);
  std::optional<std::string> path = file.path();
  if (!path) return std::nullopt;
  return withExtension(std::move(*path), extension);
}

std::optional<std::string> projectName(ProjectRef project) {
  project = resolveProject(project);
  std::u16string name;
  // The range test runs first, so the host is never asked about a negative reference, and name is
  // converted only after a successful request.
  if (project < 0 || xt::projectName(project, name) != xt::kNoErr) return std::nullopt;
  return toUTF8(name);
}

bool EnumProjects(EnumProjectsProc fn, void* userData) {
  if (!fn) return true;
  // Capturing by reference is sound because the walk ends before this function returns. The lambda
  // selects the std::function overload, which does the work for both forms.
  return EnumProjects(
      [&](ProjectRef project, std::int32_t window) { return fn(project, window, userData); });
}

bool EnumProjects(const std::function<bool(ProjectRef, std::int32_t)>& fn) {
  // Take the order first: the callback may close or open projects.
  std::vector<ProjectRef> order;
  for (std::int32_t i = 0, n = xt::projectCount(); i < n; ++i) order.push_back(xt::projectAt(i));
  // Projects opened by the callback are not in the list and so are not visited. The window is
  // asked for at each visit, not when the list was taken.
  for (ProjectRef project : order)
    if (!fn(project, xt::projectWindow(project))) return false;
  return true;
}

bool isDoubleSided(DocRef doc) { return xt::isFacingPages(doc); }

bool makeDocActive(DocRef /*doc*/) {
  if (xt::xtGetCurDocRef() != kNoDocRef) xt::bringFrontDocToFront();
  return true;
}

// ---------------------------------------------------------------------------
// Spreads and pages

std::int16_t spreadCntForDoc(DocRef doc) {
  const std::int16_t n = xt::spreadCount(doc);
  // A negative answer becomes 0, so a loop from 1 to the count simply does nothing.
  return n > 0 ? n : 0;
}

std::int16_t pageCntForDoc(DocRef doc) {
  const std::int16_t n = xt::pageCount(doc);
  return n > 0 ? n : 0;
}

std::optional<PageList> getPgHandle(std::int32_t count, std::int32_t copies) {
  if (count < 0 || copies < 0) return std::nullopt;
  // Entries are 16-bit page numbers: a count beyond that range names no page.
  if (count > std::numeric_limits<std::int16_t>::max()) return std::nullopt;
  // Both factors are widened before multiplying: 32767 pages times 2147483647 copies is about
  // 7.0e13, far beyond 32 bits.
  const unsigned long long entries =
      static_cast<unsigned long long>(count) * static_cast<unsigned long long>(copies);
  PageList pages;
  try {
    // Tested before the cast to size_t, so an oversized product is refused rather than cut down to
    // a smaller block. The two handlers below turn a failed allocation into none, as nothing here
    // may throw.
    if (entries > pages.max_size()) return std::nullopt;
    pages.resize(static_cast<std::size_t>(entries), 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  // i runs on across the copies instead of restarting: for count 3 and copies 2 it ends at 6,
  // exactly the number of entries, so each write stays inside the block. A count of 0 gives an
  // empty list whatever copies is.
  std::size_t i = 0;
  for (std::int32_t c = 0; c < copies; ++c)
    for (std::int32_t p = 1; p <= count; ++p) pages[i++] = static_cast<std::int16_t>(p);
  return pages;
}

// ---------------------------------------------------------------------------
// Boxes

// Each walk asks for the box after the one the callback left in its
// variable, so a callback that replaces its box (by a copy, say) continues
// after the replacement.
bool EnumBoxes(DocRef doc, std::int16_t spread, const EnumBoxesFn& fn) {
  boxid box = xt::firstBoxOfSpread(doc, spread);
  while (box) {
    if (!fn(box)) return false;
    box = xt::nextBoxOf(box);
  }
  return true;
}

bool EnumBoxes(DocRef doc, std::int16_t firstSpread, std::int16_t count, const EnumBoxesFn& fn) {
  // Quirk: the end is computed in 32 bits and the walk stops at the largest
  // 16-bit spread number, so a range reaching past it cannot wrap around and
  // run for ever.
  const std::int32_t end = std::int32_t(firstSpread) + std::int32_t(count);
  // For firstSpread 32766 and count 10 the end is 32776, but only 32766 and 32767 are walked. A
  // count of 0 or less walks nothing and answers true.
  for (std::int32_t spread = firstSpread;
       spread < end && spread <= std::numeric_limits<std::int16_t>::max(); ++spread)
    if (!EnumBoxes(doc, static_cast<std::int16_t>(spread), fn)) return false;
  return true;
}

bool EnumBoxes(DocRef doc, const EnumBoxesFn& fn) {
  // The count is taken once, before the walk, so spreads the callback adds at the end are not
  // reached.
  return EnumBoxes(doc, 1, spreadCntForDoc(doc), fn);
}

bool EnumBoxes(DocRef doc, std::int16_t spread, EnumBoxesProc fn, void* userData) {
  if (!fn) return true;
  // The box is passed on by reference, so a replacement made by a plain function callback reaches
  // the walk's own variable.
  return EnumBoxes(doc, spread, [&](boxid& box) { return fn(box, userData); });
}

bool EnumBoxes(DocRef doc, std::int16_t firstSpread, std::int16_t count, EnumBoxesProc fn,
               void* userData) {
  if (!fn) return true;
  return EnumBoxes(doc, firstSpread, count, [&](boxid& box) { return fn(box, userData); });
}

bool EnumBoxes(DocRef doc, EnumBoxesProc fn, void* userData) {
  if (!fn) return true;
  return EnumBoxes(doc, [&](boxid& box) { return fn(box, userData); });
}

bool isValidFrame(boxid box) { return box != nullptr; }

bool isTextFrame(boxid box) { return xt::boxContentKind(box) == xt::kContentText; }

fixedrect boundsForFrame(boxid box) { return xt::boxBounds(box); }

std::int16_t spreadNumForBox(boxid box) { return xt::spreadOfBox(box); }

std::int16_t pageNumForBox(boxid box) { return xt::pageOfBox(box); }

bool getPrintingForFrame(boxid box) { return !xt::boxSuppressPrint(box); }

QColorRec fillColorForBox(boxid box) {
  QColorRec colour;
  if (xt::boxBackground(box, colour)) return colour;
  // Each field is set here, so the answer depends neither on the record's default values nor on
  // anything the failed request left in colour.
  QColorRec none;
  none.shade = 0;
  none.opacity = 0;
  none.colorId = 0;
  none.blendStyle = 0;
  none.reserved.fill(0);
  return none;
}

// ---------------------------------------------------------------------------
// Stories

StoryRef storyForFrame(boxid box) { return xt::storyOfBox(box); }

// ---------------------------------------------------------------------------
// Pictures

XReadStreamRef fileHandleForPath(const std::string& path) { return xt::openFileForReading(path); }

HostErr loadPicture(boxid box, const std::string& path, std::int32_t flags) {
  if (!pathIsFile(path)) return kFileNotFoundErr;
  XReadStreamRef stream = fileHandleForPath(path);
  if (!stream) return kFileNotFoundErr;
  const HostErr err = xt::importPicture(box, stream, flags);
  // The stream is closed whatever the import answered; both earlier returns happen before a stream
  // is held.
  xt::closeReadStream(stream);
  return err;
}

HostErr placeImageInFrame(boxid& box, const std::string& path, std::int32_t /*index*/) {
  const HostErr err = loadPicture(box, path, kPictureImportFlags);
  // After a failed import no fit is requested, and the caller gets the import's own error.
  if (err == xt::kNoErr) xt::setPictureFit(box, 2, 1);
  return err;
}

// ---------------------------------------------------------------------------
// Output styles

OutputStyleRef getOutputStyleRef(std::string_view name) {
  return xt::getOutputStyleRef(utf16FromUTF8(name));
}

std::vector<std::string> arrayWithOutputStyles(OutputKind kind,
                                               const std::vector<std::string>& exclude) {
  std::vector<std::string> names;
  for (std::int32_t i = 0;; ++i) {
    // The host is not asked for a count: the first null style ends the list.
    OutputStyleRef style = xt::outputStyleAt(i);
    if (!style) break;
    if (xt::outputStyleKind(style) != kind) continue;
    const std::string name = toUTF8(xt::outputStyleName(style));
    // Names are compared with exclude only, not with each other, so two styles sharing a name are
    // both listed.
    if (name.empty() || stringsAreEqual(name, exclude)) continue;
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> pdfStyles(const std::vector<std::string>& exclude) {
  return arrayWithOutputStyles(OutputKind::kPDF, exclude);
}

// ---------------------------------------------------------------------------
// Host strings and files

QXStr::QXStr(std::string_view text) : ref_(xt::newQXStringUTF8(std::string(text))) {}

QXStr::QXStr(std::u16string_view text) : ref_(xt::newQXString(std::u16string(text))) {}

QXStr::QXStr(const char* key, const char* suffix) {
  // A null key is looked up as an empty one, since building a string from a null pointer is
  // undefined.
  std::string text = stringForKey(key ? key : "");
  if (suffix) text += suffix;
  ref_ = xt::newQXStringUTF8(text);
}

QXStr::~QXStr() {
  if (ref_) xt::disposeQXString(ref_);
}

// The source is left null, so its destructor releases nothing and the host string has one owner.
QXStr::QXStr(QXStr&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }

QXStr& QXStr::operator=(QXStr&& other) noexcept {
  // Without this test, assigning an object to itself would release its string and then lose the
  // reference.
  if (this != &other) {
    if (ref_) xt::disposeQXString(ref_);
    ref_ = other.ref_;
    other.ref_ = nullptr;
  }
  return *this;
}

std::string QXStr::text() const { return toUTF8(xt::qxStringText(ref_)); }

std::optional<std::string> stringWithQXString(QXStringRef ref, bool dispose) {
  if (!ref) return std::nullopt;
  // The text is copied out before the release below. Without dispose the reference stays the
  // caller's to release.
  std::string text = toUTF8(xt::qxStringText(ref));
  if (dispose) xt::disposeQXString(ref);
  return text;
}

XFile::XFile(const std::string& posixPath) : ref_(xt::newFileInfo(posixPath)) {}

// No new reference is made, so the caller must not dispose of the adopted one afterwards.
XFile::XFile(XFileInfoRef adopted) : ref_(adopted) {}

XFile::~XFile() {
  if (ref_) xt::disposeFileInfo(ref_);
}

XFile::XFile(XFile&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }

// The reference held so far is released before the new one is taken over, and other ends up null,
// so neither is leaked or released twice.
XFile& XFile::operator=(XFile&& other) noexcept {
  if (this != &other) {
    if (ref_) xt::disposeFileInfo(ref_);
    ref_ = other.ref_;
    other.ref_ = nullptr;
  }
  return *this;
}

std::optional<std::string> XFile::path() const {
  std::string path = xt::fileInfoPath(ref_);
  // pathForProject relies on this to answer none for a project that has no file.
  if (path.empty()) return std::nullopt;
  return path;
}
