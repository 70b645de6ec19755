#pragma once
// The host document adapter: the thin layer of free functions and scope
// classes through which the system reads and changes the host's objects
// (front document and its file, projects, spreads and pages, boxes, stories,
// picture import, output styles, host strings and file references, events).
//
// May call: the stand-in host's API (xt/XT.h) and the support library.
//
// Every operation is one host request or a short fixed sequence of them and
// keeps no state between calls. None throws: failures come back as -1
// (document and project references), none (paths, names, strings, styles,
// boxes), 0 (counts), false (queries, stopped walks) or a host result code.
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xt/XT.h"

// The host's identities, under the names the system uses for them.
using xt::boxid;           // one box; null means none
using xt::DocRef;          // one layout (document); -1 none
using xt::fixedrect;       // bounds: top, left, bottom, right in 16.16 points
using xt::HostErr;         // 0 success; negative failures; -43 file not found
using xt::OutputStyleRef;  // one output style; null none
using xt::PageList;        // signed 16-bit page numbers from 1, owned by the caller
using xt::PictureViewRef;  // the view of a picture box's picture
using xt::ProjectRef;      // one open project; -1 the current project
using xt::QColorRec;       // 24-byte background colour record
using xt::QXStringRef;     // host string
using xt::StoryRef;        // the text of a text box (or a detached story)
using xt::XEventRef;       // a user-interface event handed to a callback
using xt::XFileInfoRef;    // host file reference
using xt::XReadStreamRef;  // host read stream; close it with xt::closeReadStream

constexpr DocRef kNoDocRef = -1;
constexpr HostErr kFileNotFoundErr = -43;
// The import flags a run passes to loadPicture.
constexpr std::int32_t kPictureImportFlags = 64;

// ---------------------------------------------------------------------------
// Documents and projects

// Where the host's own request already is the adapter's operation, the
// adapter names it with a using-declaration rather than wrapping it, so an
// unqualified call never meets two equal candidates (the handles' namespace
// is found by argument-dependent lookup).

// The front document; -1 when no document is open. frontDocRef is the same
// operation under a second name.
using xt::xtGetCurDocRef;
DocRef frontDocRef();

// The POSIX path of the project file holding the document, or none when the
// document was never saved (or there is none). A doc of -1 is first replaced
// by the front document's reference, written back (it stays -1 when no
// document is open). With an extension, the path's extension is replaced
// ("pdf": Letter.qxp -> Letter.pdf; "" removes it).
std::optional<std::string> pathForDoc(DocRef& doc,
                                      std::optional<std::string_view> extension = std::nullopt);
// The project's file path (-1: the current project), or none when the host
// reports an error or the project has no file. The extension as above.
std::optional<std::string> pathForProject(ProjectRef project,
                                          std::optional<std::string_view> extension = std::nullopt);
// The project's name as the host keeps it (-1: the current project): the
// file name with extension once saved. None on a host error.
std::optional<std::string> projectName(ProjectRef project);

// Calls fn for every open project in the host's window order (front first)
// with its reference and window id; false as soon as fn answers false.
using EnumProjectsProc = bool (*)(ProjectRef project, std::int32_t window, void* userData);
bool EnumProjects(EnumProjectsProc fn, void* userData);
bool EnumProjects(const std::function<bool(ProjectRef, std::int32_t window)>& fn);

// True when the document has facing pages.
bool isDoubleSided(DocRef doc);
// Has the host redraw the document's view (-1: the front document).
using xt::redrawDoc;
// Brings the front document's window to the front and gives it the focus;
// doc is not consulted. Nothing happens without a front document. True.
bool makeDocActive(DocRef doc);

// ---------------------------------------------------------------------------
// Spreads and pages

// Counts; 0 when the host yields none.
std::int16_t spreadCntForDoc(DocRef doc);
std::int16_t pageCntForDoc(DocRef doc);
// A block of count x copies entries holding copies repetitions of
// 1, 2, ..., count (getPgHandle(3, 2) is 1 2 3 1 2 3); empty when copies is
// 0; none when it cannot be allocated (or count or copies is negative).
std::optional<PageList> getPgHandle(std::int32_t count, std::int32_t copies);

// ---------------------------------------------------------------------------
// Boxes

// Box walk callback: the variable holding the box and the caller's data;
// true continues. The callback may replace the box in its variable: the walk
// then continues with the box after the replacement.
using EnumBoxesProc = bool (*)(boxid& box, void* userData);
using EnumBoxesFn = std::function<bool(boxid& box)>;

// Every box of one spread (from 1) in the host's order; true unless fn
// stopped the walk. A spread without boxes (or that does not exist) answers
// true without calling fn. Boxes anchored in text and members of groups are
// not listed on their own (a group box is).
bool EnumBoxes(DocRef doc, std::int16_t spread, EnumBoxesProc fn, void* userData);
// The spreads firstSpread .. firstSpread + count - 1 in turn, stopping at the
// first spread whose walk answered false (the result is then false).
bool EnumBoxes(DocRef doc, std::int16_t firstSpread, std::int16_t count, EnumBoxesProc fn,
               void* userData);
// All spreads, 1 to spreadCntForDoc(doc).
bool EnumBoxes(DocRef doc, EnumBoxesProc fn, void* userData);
// The same walks with a function object.
bool EnumBoxes(DocRef doc, std::int16_t spread, const EnumBoxesFn& fn);
bool EnumBoxes(DocRef doc, std::int16_t firstSpread, std::int16_t count, const EnumBoxesFn& fn);
bool EnumBoxes(DocRef doc, const EnumBoxesFn& fn);

// The host's current box, or null.
using xt::xtGetCurBox;
// Makes the box the current box and its document the front document (null
// clears the selection).
using xt::xtSetCurBox;
// True for any non-null box; asks the host nothing.
bool isValidFrame(boxid box);
// True when the box holds text.
bool isTextFrame(boxid box);
// The box's bounds (16.16 points); all zero for none.
fixedrect boundsForFrame(boxid box);
// The spread and page the box lies on; 0 for none.
std::int16_t spreadNumForBox(boxid box);
std::int16_t pageNumForBox(boxid box);
// True unless the box's suppress-printout flag is set.
bool getPrintingForFrame(boxid box);
// A copy of the box's background colour record; all zero (shade and opacity
// included) when the host yields no box record.
QColorRec fillColorForBox(boxid box);

// ---------------------------------------------------------------------------
// Stories

// The story of a text box; null for other boxes.
StoryRef storyForFrame(boxid box);
// Number of characters (UTF-16 units) in the story; 0 for none.
using xt::getStoryLen;
// clearStory(story, length): deletes the first length characters; -1 the
// whole story.
using xt::clearStory;

// ---------------------------------------------------------------------------
// Pictures

// Imports the file at path into the picture box; flags go to the host's
// import unchanged (a run passes kPictureImportFlags). -43 when path is not
// an existing file (a folder, nothing) or the file cannot be opened, and the
// box is left untouched; otherwise the host's result.
HostErr loadPicture(boxid box, const std::string& path, std::int32_t flags);
// loadPicture with kPictureImportFlags; when that answers 0 the picture is
// fitted to the box (fit mode 2, option 1). Answers the import's result. The
// index is not used.
HostErr placeImageInFrame(boxid& box, const std::string& path, std::int32_t index);
// Opens the file for reading through the host; none when it is no regular
// file or cannot be opened. The caller closes it (xt::closeReadStream).
XReadStreamRef fileHandleForPath(const std::string& path);
// The host's view of the box's picture; null for a box without a picture.
using xt::pictureView;

// ---------------------------------------------------------------------------
// Output styles

using xt::OutputKind;  // kPDF, kPrint

// The output style with this name, or null.
OutputStyleRef getOutputStyleRef(std::string_view name);
// Applies the style's settings to the output job the host is preparing.
using xt::applyOutputStyle;
// The names of the host's output styles of that kind, in the host's order;
// styles without a name and names already in exclude are left out.
std::vector<std::string> arrayWithOutputStyles(OutputKind kind,
                                               const std::vector<std::string>& exclude);
// arrayWithOutputStyles for the PDF kind.
std::vector<std::string> pdfStyles(const std::vector<std::string>& exclude = {});

// ---------------------------------------------------------------------------
// Host strings, files and events

// A host string for the life of the object.
class QXStr {
 public:
  // From text (UTF-8 or UTF-16).
  explicit QXStr(std::string_view text);
  explicit QXStr(std::u16string_view text);
  // From a localized key: stringForKey(key) with the suffix (UTF-8, null for
  // none) appended.
  QXStr(const char* key, const char* suffix);
  ~QXStr();
  QXStr(const QXStr&) = delete;
  QXStr& operator=(const QXStr&) = delete;
  QXStr(QXStr&& other) noexcept;
  QXStr& operator=(QXStr&& other) noexcept;

  QXStringRef ref() const { return ref_; }
  operator QXStringRef() const { return ref_; }  // NOLINT(google-explicit-constructor)
  // The string's text as UTF-8.
  std::string text() const;

 private:
  QXStringRef ref_ = nullptr;
};

// The host string as text, or none for a null reference. With dispose the
// host string is released afterwards.
std::optional<std::string> stringWithQXString(QXStringRef ref, bool dispose);

// A host file reference for the life of the object.
class XFile {
 public:
  explicit XFile(const std::string& posixPath);
  // Takes over a reference the host handed out (released on destruction).
  explicit XFile(XFileInfoRef adopted);
  ~XFile();
  XFile(const XFile&) = delete;
  XFile& operator=(const XFile&) = delete;
  XFile(XFile&& other) noexcept;
  XFile& operator=(XFile&& other) noexcept;

  XFileInfoRef ref() const { return ref_; }
  operator XFileInfoRef() const { return ref_; }  // NOLINT(google-explicit-constructor)
  // The POSIX path, or none when the host yields an empty path.
  std::optional<std::string> path() const;

 private:
  XFileInfoRef ref_ = nullptr;
};

// True when the front document's window has the host's focus.
using xt::frontDocHasFocus;
// The kind of a host event (7 is a key press); 0 for none.
using xt::getEventType;
// The Unicode character of a key event; 0 for none.
using xt::getEventUniChar;
