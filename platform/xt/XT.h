#pragma once
// The stand-in host application and its API (namespace xt).
//
// A process-wide host holds open projects (in window order, one current),
// their layouts (documents), and everything in them: spreads and pages, boxes,
// text chains, pictures, stories with attribute runs, style sheets, colours,
// slug data; plus host-wide output styles, registered callbacks, undo history
// and the current output job. The API is C-style: free functions over that
// state, opaque handles (Types.h), signed 16-bit result codes (0 success).
//
// Rules every function keeps:
// - A handle that names nothing (closed document, deleted box, null) makes a
//   query answer none / 0 / false / -1 and a request answer kErrParam; no
//   function throws or crashes on a stale handle.
// - Every change marks its document changed and, inside a command sequence,
//   is undone with the whole sequence (beginCommandSequence).
// - Single-threaded: the host's main thread only.
//
// This header includes the whole API: Story.h (text, style sheets, fonts,
// colours), Output.h (output styles, export, drawing, PostScript, line
// records), ProjectFile.h (project files on disk) and Shell.h (palette
// manager, menus, clock).
// platform/xt knows nothing of src/.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "xt/Types.h"

namespace appkit {
class Menu;
}

namespace xt {

// ---------------------------------------------------------------------------
// Host lifetime

// Clears the whole host: closes every project without saving, forgets output
// styles (the built-in ones come back), callbacks, undo history, fonts added
// at run time and the test switches. Tests call it between cases.
void resetHost();

// ---------------------------------------------------------------------------
// Plug-in identification and function groups

enum class FunctionGroup : std::int16_t {
  kCore = 0,    // documents, projects, spreads, pages, boxes, text, pictures, fonts,
                // colours, files, output styles, printing, XML, events, undo, slugs
  kDrawing,     // the graphics groups used by the box draw callback
  kStrings,     // host strings
  kPDF,         // optional: PDF export
  kItemStyles,  // optional: item styles
};

// Identifies a plug-in by its four-character id and API version; 0 accepted.
// A second registration with the same id is refused (kErrRefused).
HostErr registerXTension(OSType id, std::int32_t apiVersion);
// 0 when the group is available, kErrNotImplemented otherwise.
HostErr bindFunctionGroup(FunctionGroup group);
// Test switch: makes a group unavailable (or available again).
void setFunctionGroupAvailable(FunctionGroup group, bool available);

// The host's setup record, handed to a plug-in's activation routine.
constexpr std::int32_t kHostAPIVersion = 1;
struct XTSetupRecord {
  std::int32_t apiVersion = kHostAPIVersion;  // the API version the host offers
};
// An activation routine answers 0, or a failure code the host reports.
using ActivationRoutine = std::function<std::int32_t(const XTSetupRecord& setup)>;
// Registers the routine the host calls to activate the plug-in id; the id
// must have been identified with registerXTension (kErrParam otherwise, and
// for an empty routine). A second registration replaces the first.
HostErr registerActivationCallback(OSType id, ActivationRoutine routine);
// The host starting its plug-ins: calls each registered routine that has not
// run yet, in registration order, with the setup record. A routine that
// answers non-zero leaves its plug-in inactive. Answers the first failure
// code, or 0.
std::int32_t activateXTensions(const XTSetupRecord& setup = {});
// True once the plug-in's activation routine has answered 0.
bool xtensionActive(OSType id);

// ---------------------------------------------------------------------------
// Host strings and file references

QXStringRef newQXString(const std::u16string& text);  // caller disposes
QXStringRef newQXStringUTF8(const std::string& text);
std::u16string qxStringText(QXStringRef s);  // empty for null
void disposeQXString(QXStringRef s);

XFileInfoRef newFileInfo(const std::string& posixPath);  // caller disposes
std::string fileInfoPath(XFileInfoRef f);                // POSIX path; empty for null
void disposeFileInfo(XFileInfoRef f);

// Opens a file for reading through the host; none when it is no regular
// file or cannot be opened. The caller closes it.
XReadStreamRef openFileForReading(const std::string& posixPath);
std::string readStreamPath(XReadStreamRef s);
void closeReadStream(XReadStreamRef s);

// ---------------------------------------------------------------------------
// Projects and documents

// Set-up of a new layout.
struct DocumentSetup {
  Fixed pageWidth = toFixed(595.2756);  // A4; page sizes above kMaxPagePoints are clamped
  Fixed pageHeight = toFixed(841.8898);
  bool facingPages = false;
  std::int16_t pageCount = 1;
  std::u16string layoutName = u"Layout 1";
};

// A new, never saved project with one layout; it becomes the current project
// and its layout the front document. Name "Project1", "Project2", ...
ProjectRef newProject(const DocumentSetup& setup = {});

// Open projects, in window order (front first).
std::int32_t projectCount();
ProjectRef projectAt(std::int32_t index);  // -1 out of range
// Window identifier of an open project (stable while open); 0 when not open.
std::int32_t projectWindow(ProjectRef project);
ProjectRef currentProject();  // -1 when none is open
// Brings the project's window to the front; it becomes current and its first
// layout the front document.
HostErr setCurrentProject(ProjectRef project);

// The project's name: the file name with extension once saved or opened,
// else the generated name. kErrParam for an unknown project.
HostErr projectName(ProjectRef project, std::u16string& name);
// A new file reference to the project's file (caller disposes); kErrGeneric
// when the project has never been saved.
HostErr projectFileInfo(ProjectRef project, XFileInfoRef& file);
std::vector<DocRef> layoutsOfProject(ProjectRef project);
ProjectRef projectForDoc(DocRef doc);  // -1 for none

// Opens a project file (see ProjectFile.h for the format and the checks);
// its first layout becomes the front document. A refused file leaves nothing
// open; lastProjectError() then says why ("file:line:column: what").
// options are carried (the run passes 30). kErrFileNotFound, kErrBadFile,
// kErrLimit.
HostErr openProjectFile(XFileInfoRef file, std::int32_t options);
HostErr openProjectFile(const std::string& path, std::int32_t options = 0);
// Saves the project to its own file (kErrGeneric when never saved) or to a
// new path that becomes its file. Atomic: a failed save leaves the old file.
HostErr saveProject(ProjectRef project);
HostErr saveProjectAs(ProjectRef project, const std::string& path);
// Writes a copy of the document's project to the file; the open project,
// its path and its changed state stay as they are.
HostErr saveProjectCopy(DocRef doc, XFileInfoRef file);
HostErr saveProjectCopy(DocRef doc, const std::string& path);
// Closes an open project without asking; its documents and handles are gone.
HostErr closeProject(ProjectRef project);
// Message of the last refused open or failed save; empty after a success.
const std::string& lastProjectError();

// The front document (xtGetCurDocRef); -1 when no document is open.
DocRef xtGetCurDocRef();
HostErr setFrontDoc(DocRef doc);
bool docIsOpen(DocRef doc);

bool isFacingPages(DocRef doc);
Fixed pageWidth(DocRef doc);  // 0 for none
Fixed pageHeight(DocRef doc);
std::u16string layoutName(DocRef doc);

// Change notification (the plug-in calls it with 3 after writing metadata)
// and the document's changed state.
void noteDocChanged(DocRef doc, std::int32_t kind);
bool docIsChanged(DocRef doc);
std::uint64_t docChangeCount(DocRef doc);  // grows with every change and notification

// The document's view: redraw requests are counted; zoom 1.0 = 100 percent.
void redrawDoc(DocRef doc);  // -1 the front document
std::uint64_t redrawCount(DocRef doc);
float viewScale(DocRef doc);  // 0 for none
HostErr setViewScale(DocRef doc, float scale);
// Window focus: whether the front document's window has the focus (true when
// a document is open unless a test took the focus away).
bool frontDocHasFocus();
void setFrontDocFocus(bool focused);
// Brings the front document's window to the front and gives it the focus.
void bringFrontDocToFront();

// The host's own "busy" state, which stops the keyboard hook.
bool hostIsBusy();
void setHostBusy(bool busy);

// Passes a result code to the host's own error reporting (a line on stderr,
// and kept for tests).
void reportHostError(HostErr code);
std::vector<HostErr> reportedHostErrors();

// ---------------------------------------------------------------------------
// Spreads and pages (numbered from 1; signed 16-bit)

std::int16_t spreadCount(DocRef doc);                             // 0 for none
std::int16_t pageCount(DocRef doc);                               // 0 for none
std::int16_t pagesOfSpread(DocRef doc, std::int16_t spread);      // 0 for none
std::int16_t firstPageOfSpread(DocRef doc, std::int16_t spread);  // 0 for none
std::int16_t spreadOfPage(DocRef doc, std::int16_t page);         // 0 for none
// The page's rectangle in its spread's coordinates (pages lie side by side,
// from 0, 0); all zero for none.
fixedrect pageRectInSpread(DocRef doc, std::int16_t page);

// Inserts count new empty pages after page `after` (0 = before the first).
// Single-sided: each page gets a spread of its own. Facing pages: a page
// appended at the end joins a last spread that has one page; any other page
// gets a spread of its own.
HostErr insertPages(DocRef doc, std::int16_t after, std::int16_t count);
// Deletes pages first to last with the boxes lying on them; spreads left
// without pages go. options are carried (the run passes 16). Refused
// (kErrParam) when the range is outside the document or covers every page.
HostErr deletePages(DocRef doc, std::int16_t first, std::int16_t last, std::int32_t options = 0);
// Moves page `from` to position `to` (both from 1), with its boxes: the
// pages between close up. Single-sided layouts only (kErrParam for facing
// pages, or a page outside the document).
HostErr movePage(DocRef doc, std::int16_t from, std::int16_t to);
// Gives every page of the layout this size (16.16 points, above 0 and up to
// kMaxPagePoints; kErrParam otherwise). Boxes stay where they are.
HostErr setPageSize(DocRef doc, Fixed width, Fixed height);
// Appends, at the end of the document, copies of the listed pages (count
// entries of pageList): each entry becomes a new page (a new spread of its
// own, or two pages a spread for facing pages) with copies of the boxes that
// lie on the original page, their content, pictures, colours and slug data.
// Text chains: within one pass over the list (a pass ends where a page
// number is not above the one before it), copied boxes whose originals were
// linked are linked again; each copied chain gets its own copy of the text.
// kErrLimit (and nothing copied) when the copies would pass kMaxBoxes or
// kMaxStoryChars (ProjectFile.h), or a copied box would leave the 16.16 range.
HostErr appendPageCopies(DocRef doc, const PageList& pageList, std::int32_t count);

// ---------------------------------------------------------------------------
// Boxes

// Walk of a spread's boxes in the host's order, which is the drawing order
// (creation order, a duplicate last, unless moveBoxInStack changed it).
// Boxes anchored in text and members of groups are not listed on their own
// spreads; a group box is.
boxid firstBoxOfSpread(DocRef doc, std::int16_t spread);
boxid nextBoxOf(boxid box);  // the box after it on its spread; none at the end
std::vector<boxid> boxesOfSpread(DocRef doc, std::int16_t spread);

bool boxExists(boxid box);
DocRef docForBox(boxid box);  // -1 for none
// A box's id as a number (stable per document, saved in the project) and back.
std::int32_t boxLocalId(boxid box);  // 0 for none
boxid boxWithLocalId(DocRef doc, std::int32_t id);
// The handle as an integer (for lists of boxed references) and back.
std::uint64_t boxHandleNumber(boxid box);
boxid boxFromHandleNumber(std::uint64_t number);

std::int16_t boxContentKind(boxid box);  // BoxContent; -1 for none
fixedrect boxBounds(boxid box);          // all zero for none
HostErr setBoxBounds(boxid box, const fixedrect& bounds);
std::int16_t spreadOfBox(
    boxid box);  // anchored boxes: the spread of the box showing their text; 0 for none
std::int16_t pageOfBox(
    boxid box);  // the page under the box's centre (clamped to its spread); 0 for none
bool boxSuppressPrint(boxid box);
HostErr setBoxSuppressPrint(boxid box, bool suppress);
// A locked box cannot be selected or moved by a person (an artwork page
// behind everything); it draws and prints as any other. false for none.
bool isBoxLocked(boxid box);
HostErr setBoxLocked(boxid box, bool locked);
// Background colour: false (and an all-zero record) when there is no box.
bool boxBackground(boxid box, QColorRec& colour);
HostErr setBoxBackground(boxid box, const QColorRec& colour);
HostErr setBoxColour(boxid box, std::int16_t colourId);  // kErrParam for an unknown colour id
HostErr setBoxShade(boxid box, Fixed shade);             // 16.16 fraction, clamped to 0..1
HostErr setBoxOpacity(boxid box, Fixed opacity);         // 16.16 fraction, clamped to 0..1
std::u16string boxName(boxid box);
HostErr setBoxName(boxid box, const std::u16string& name);

// The current box (the active box of the selection) and the selection.
boxid xtGetCurBox();
// Makes the box current (its document becomes the front document); null
// clears the selection.
HostErr xtSetCurBox(boxid box);
// Selects several boxes of one document; the first becomes the current box.
HostErr selectBoxes(const std::vector<boxid>& boxes);
std::vector<boxid> selectedBoxes();
// The boxes a box stands for: a group box's members, or, for the current box
// while more than one box is selected, the selected boxes; empty otherwise.
std::vector<boxid> boxGroupMembers(boxid box);
// Groups boxes of one spread into a new group box (listed where the first
// member was); the members leave the spread's list. None on failure.
boxid groupBoxes(const std::vector<boxid>& members);

// Takes a group apart: its members stand on their spread again, in its
// place in the stacking order, and the group box goes. kErrParam for a box
// that is no group box on a spread.
HostErr ungroupBox(boxid group);

// Stacking order: where a box of a spread's list goes, drawn over (front,
// forward) or under (back, backward) the others. The list is the spread's
// drawing order, back first. kErrParam for a box that is not on a spread
// (a member of a group, an anchored box).
enum class StackMove : std::int16_t { kFront = 0, kBack, kForward, kBackward };
HostErr moveBoxInStack(boxid box, StackMove where);

// Box descriptions: a new box is described, placed and then created.
// contentKind: 0 none, 3 text, 4 picture; shape is carried (5 = rectangle).
BoxSpecRef newBoxSpec(DocRef doc, std::int16_t contentKind, std::int16_t shape);
HostErr setBoxSpecBounds(BoxSpecRef spec, const fixedrect& bounds);  // spread coordinates
void disposeBoxSpec(BoxSpecRef spec);
// Creates the box on the spread of the description's document; a text box
// gets a new empty story. None when the spread does not exist, the bounds are
// empty or inverted, or the box limit is reached.
boxid createBox(BoxSpecRef spec, std::int16_t spread);
// Deletes a box; its chain closes over the gap, its text stays with the
// chain (the story goes with the last box), boxes anchored in it and group
// members go with it.
HostErr deleteBox(boxid box);
// Duplicates a box (content, picture, colour, flags, slug data; a text box
// gets a copy of its text and is unlinked) onto a spread of a document at a
// left and top position (spread coordinates, 16.16). 0 on success, and the
// copy becomes the current box; kErrLimit past the layout's limits or when
// the copy (or a group member moved along) would leave the 16.16 range.
HostErr duplicateBox(boxid box, DocRef destDoc, std::int16_t spread, Fixed left, Fixed top);

// ---------------------------------------------------------------------------
// Text chains

boxid nextLinkedBox(boxid box);      // none at the end of a chain or for other boxes
boxid previousLinkedBox(boxid box);  // none for a chain head or an unlinked box
enum ChainChange : std::int16_t {
  kChainLink = 1,  // link box to next: next must be a text box that starts its own
                   // chain and is not in box's chain; box must end its chain.
                   // next's text is appended to box's story, which the whole chain then shares.
  kChainCut = 2,   // cut the link from box to its next box (next ignored); the text
                   // stays with the first part, the cut-off boxes get a new empty story
};
HostErr changeTextChain(boxid box, boxid next, ChainChange change);

// Boxes anchored in the text shown in that text box, in text order.
std::vector<boxid> anchoredBoxes(boxid box);
// Creates a box anchored in a story at pos: inserts U+FFFC there (with the
// attributes of the character before) and makes a box of the given kind and
// size that travels with that character. None on failure.
boxid anchorNewBox(StoryRef story, std::int32_t pos, std::int16_t contentKind, Fixed width,
                   Fixed height);
// The story and position a box is anchored at; false for a box that is not anchored.
bool boxAnchor(boxid box, StoryRef& story, std::int32_t& pos);

// Where a text box's text sits: its inset from every edge (16.16 points,
// default 1 point; 0..kMaxPagePoints) and the vertical alignment of its
// lines. Other boxes and none answer the defaults and refuse the setters
// (kErrParam), as does an inset out of range.
VerticalAlign textBoxVerticalAlign(boxid box);
HostErr setTextBoxVerticalAlign(boxid box, VerticalAlign align);
Fixed textBoxInset(boxid box);
HostErr setTextBoxInset(boxid box, Fixed inset);

// ---------------------------------------------------------------------------
// Pictures

// Picture files the host reads, recognised by their first bytes (never by
// the file's name).
enum class PictureFormat : std::int16_t {
  kUnknown = 0,  // nothing the host reads (a text file named .png)
  kPNG,
  kJPEG,
  kTIFF,
  kGIF,
  kBMP,
  kWebP,
  kPDF,  // one page (the box names which); drawn as vectors into PDF and PostScript output
  kSVG,  // drawn as vectors into PDF and PostScript output
  kEPS,  // recognised, never drawn: this host runs no PostScript
};

// What the host makes of a picture file.
struct PictureInfo {
  PictureFormat format = PictureFormat::kUnknown;
  bool drawable = false;  // false: damaged, truncated, unknown, EPS or too large
  bool vector = false;    // PDF and SVG pictures
  // The picture's own size in points, which the fit modes place: the PDF
  // page's crop box, an SVG's width and height (CSS units, 96
  // pixels an inch) or else its view box, an image's pixels at its
  // resolution. 0 when not drawable.
  double width = 0, height = 0;
  std::int32_t pixelWidth = 0, pixelHeight = 0;  // images; 0 for vector pictures
  // Images: the pixels per inch of the file (TIFF, PNG, JPEG, BMP), 72 when
  // it names none. 0 for vector pictures.
  double ppiH = 0, ppiV = 0;
  std::string problem;  // why it cannot be drawn, a short phrase; empty when drawable
};

// Reads and decodes the picture file. Decoded pictures are kept by path,
// size and modification time, so a file shown on many pages is read and
// decoded once, and a PDF export writes it once. 0 when the picture can be
// drawn; kErrBadFile when it cannot (info says why: the host's failure code
// for a picture it cannot draw); kErrFileNotFound when no regular file can
// be read at path.
HostErr pictureFileInfo(const std::string& path, PictureInfo& info);
// The same for the picture the box holds, as it is on disk now; kErrParam
// for a box that is no picture box or holds no picture.
HostErr boxPictureInfo(boxid box, PictureInfo& info);
// The same for page (from 1) of the file: a PDF's page, which sets the
// size; other formats ignore the page.
HostErr pictureFileInfo(const std::string& path, std::int32_t page, PictureInfo& info);

// Imports the picture from the stream into the picture box. flags are
// carried (the run passes 64). kErrParam for a box that is no picture box,
// kErrFileNotFound for a closed stream (the box is left as it was). The
// picture is read and decoded now (pictureFileInfo); one that cannot be
// drawn is still placed, so the box never keeps the picture it had, but
// draws nothing, and the import answers kErrBadFile. The view is reset and
// its pixel size set (0 for vector pictures and undrawable ones).
HostErr importPicture(boxid box, XReadStreamRef stream, std::int32_t flags);
std::string picturePath(boxid box);  // empty when none
// Takes the picture out of the picture box (path, fit and view back to
// none); kErrParam for a box that is no picture box.
HostErr clearPicture(boxid box);
// Fit mode (0 none, 1 fit to box, 2 fit proportionally, 3 fill), option carried.
HostErr setPictureFit(boxid box, std::int16_t mode, std::int16_t option);
std::int16_t pictureFit(boxid box);
// The page of a PDF picture the box shows, from 1 (other formats have one
// page and ignore it). Importing a picture sets it back to 1. kErrParam for
// a box that is no picture box or a page below 1; a page past the PDF's end
// is kept, and the picture then cannot be drawn (boxPictureInfo says so).
HostErr setPicturePage(boxid box, std::int32_t page);
std::int32_t picturePage(boxid box);    // 0 for a box that is no picture box
PictureViewRef pictureView(boxid box);  // none for a box without picture content
// Resets the view (offset 0, scale 1, angle 0); mode carried (the run passes 0).
HostErr resetPictureView(PictureViewRef view, std::int32_t mode);
struct PictureViewInfo {
  Fixed offsetH = 0, offsetV = 0;  // picture offset in the box, points
  Fixed scaleH = kFixedOne, scaleV = kFixedOne;
  Fixed angle = 0;
  std::int32_t resetCount = 0;                   // how many reset requests the view received
  std::int32_t pixelWidth = 0, pixelHeight = 0;  // 0 when unknown
};
bool pictureViewInfo(PictureViewRef view, PictureViewInfo& info);
HostErr setPictureViewInfo(PictureViewRef view, const PictureViewInfo& info);

// ---------------------------------------------------------------------------
// Slug data: keyed byte blocks under four-character codes, one collection
// per document and per box. Saved with the project byte for byte; a box's
// collection is copied when the box is duplicated or its page copied.

SlugCollectionRef slugsForDoc(DocRef doc);  // none for none
SlugCollectionRef slugsForBox(boxid box);
// 0 and the bytes when a block is stored under code, kErrGeneric when not.
HostErr getSlugData(SlugCollectionRef slugs, OSType code, std::vector<std::uint8_t>& bytes);
// Stores (replaces) the block. kErrParam for no collection, kErrLimit above
// 16 MB, kErrRefused while writes are refused (test switch).
HostErr setSlugData(SlugCollectionRef slugs, OSType code, const std::vector<std::uint8_t>& bytes);
HostErr removeSlugData(SlugCollectionRef slugs, OSType code);
std::vector<OSType> slugCodes(SlugCollectionRef slugs);  // ascending
DocRef docForSlugs(SlugCollectionRef slugs);
// Test switch: the host refuses every slug write while on.
void setSlugWritesRefused(bool refused);

// ---------------------------------------------------------------------------
// Events

struct XEvent {
  std::uint32_t type = 0;       // 7 key press
  char16_t uniChar = 0;         // the character of a key event
  std::uint32_t modifiers = 0;  // kModShift | kModCommand | ...
};
using XEventRef = XEvent*;
constexpr std::uint32_t kEventKeyDown = 7;
constexpr std::uint32_t kModShift = 1, kModControl = 2, kModOption = 4, kModCommand = 8;
std::uint32_t getEventType(XEventRef event);       // 0 for null
char16_t getEventUniChar(XEventRef event);         // 0 for null
std::uint32_t getEventModifiers(XEventRef event);  // 0 for null

// ---------------------------------------------------------------------------
// Callbacks. Registered once, answered with an id (> 0); the host calls only
// switched-on callbacks, in registration order.

enum class CallbackKind : std::int16_t {
  kShutdown = 1,     // the host quitting
  kKeyboard,         // a user-interface event: event, handled
  kIdle,             // the host being idle
  kPDFJobSetup,      // preparing a PDF export job (the current job: Output.h)
  kPageOutput,       // about to output one page: pageIndex (from 0 over the job)
  kBoxDraw,          // drawing a box: box, drawStage, outputKind, drawContext
  kAddMenuItems,     // building the menus
  kUpdateMenuItems,  // before a menu shows
  kContextMenu,      // a context menu: doc, box
};

struct CallbackParams {
  CallbackKind kind = CallbackKind::kIdle;
  DocRef doc = kNoDoc;
  XEventRef event = nullptr;
  bool handled = false;         // keyboard: set true to consume the event
  std::int32_t pageIndex = -1;  // page output
  boxid box = nullptr;          // box draw, context menu
  std::int16_t drawStage = 0;   // box draw: 1 background, 2 content drawn, 3 frame, 4 done
  std::int16_t outputKind = 0;  // box draw: 0 screen, 3 PostScript (same as currentOutputKind)
  DrawContextRef drawContext = nullptr;
  appkit::Menu* menu = nullptr;  // add and update menu items, context menu: the menu
};
// A callback answers a host result code; the host ignores it except where noted.
using HostCallback = std::function<HostErr(CallbackParams&)>;

std::int32_t registerCallback(CallbackKind kind, HostCallback fn, bool enabled);
// The same for a plug-in that names itself: its four-character id, the
// registration flags (kept, not interpreted) and a priority. Callbacks of a
// kind are called by priority, highest first, then in registration order;
// the plain form registers with owner 0, flags 0 and priority 0.
std::int32_t registerCallback(CallbackKind kind, HostCallback fn, bool enabled, OSType owner,
                              std::int32_t flags, std::int32_t priority);
struct CallbackRegistration {
  CallbackKind kind = CallbackKind::kIdle;
  OSType owner = 0;
  std::int32_t flags = 0;
  std::int32_t priority = 0;
  bool enabled = false;
};
// What the host keeps of a registration, none for an unknown id.
std::optional<CallbackRegistration> callbackRegistration(std::int32_t id);
HostErr unregisterCallback(std::int32_t id);
HostErr setCallbackEnabled(std::int32_t id, bool enabled);  // kErrParam for an unknown id
bool callbackEnabled(std::int32_t id);

// The host's side: what happens when the user or the system acts. Each calls
// the switched-on callbacks of its kind. (Menus: Shell.h.)
void hostIdle();
bool hostKeyPress(char16_t uniChar, std::uint32_t modifiers = 0);  // true when consumed
void hostShutdown();
// Calls every switched-on callback of that kind with params (kind is set);
// answers the first non-zero result, or 0. Used by the output code.
HostErr callCallbacks(CallbackKind kind, CallbackParams& params);

// ---------------------------------------------------------------------------
// Undo. All changes between the outermost begin and its end are one step.
// A change made outside any sequence is not undoable and clears that
// document's undo history (so an undo never throws away later work). The
// host keeps the last 16 steps per document.

HostErr beginCommandSequence(std::int32_t kind = 1, std::int32_t flags = 0);
HostErr endCommandSequence();
bool inCommandSequence();
// Ends the outermost command sequence and takes back what it changed: every
// document it changed is as it was at its begin, and no step of it is left
// to undo or redo (a refused edit of several requests). kErrParam outside a
// sequence or inside a nested one.
HostErr abandonCommandSequence();
// Takes back the last sequence of the document; false when there is none.
// The current box becomes none when it no longer exists.
bool undoLast(DocRef doc);
bool redoLast(DocRef doc);
std::int32_t undoDepth(DocRef doc);
// The steps redoLast would do again (cleared by any new change).
std::int32_t redoDepth(DocRef doc);

}  // namespace xt

#include "xt/Output.h"
#include "xt/ProjectFile.h"
#include "xt/Shell.h"
#include "xt/Story.h"
