// The frame tool commands, standing for the palette's buttons:
//   brevora number PROJECT --boxes ID,ID,... [--start N] [--step N] [--json]
//   brevora sequence --first A --last B [--step S] [--digits D] [--header TEXT]
//   brevora omr PROJECT [--page N]
//   brevora copy-frames PROJECT --box ID [--across N] [--down N] [--dx PT] [--dy PT]
//                       [--increment N] [--json]
//
// Each selects what a person would select, presses the button the palette
// shows and answers the button's dialog from the options: an option not
// given leaves the field as the dialog opens it. The project commands save
// the project (atomically) when the tool changed it.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Palette.h"
#include "appkit/Application.h"
#include "appkit/Events.h"
#include "host/Adapter.h"
#include "merge/StoryMerge.h"
#include "meta/CopyFrames.h"
#include "meta/FrameNumbers.h"
#include "meta/Metadata.h"
#include "meta/NumberSequence.h"
#include "meta/OMRFrame.h"
#include "support/Localization.h"

namespace app {

// Runs the palette's frame tools from the command line by scripting its dialogs. Each command
// checks its options against a CommandSpec, prepares the selection if the tool needs one, queues
// the dialog answers through Person, and only then triggers the button or menu item that reads
// them. The project commands work on a HostSession, find out from the document what the tool did,
// save, and print last. The number sequence needs no project and takes its result from the
// pasteboard.
const CommandSpec& numberSpec() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "number";
    s.synopsis = "PROJECT --boxes ID,ID,... [--start N] [--step N] [--json]";
    s.description =
        "Numbers boxes as the palette's frame number button does: the boxes are\n"
        "selected together, the button's dialog is answered with the start number and\n"
        "the step, and each text, picture or OMR box in the order given gets the next\n"
        "number (other boxes are skipped and use up no number). Prints each box's\n"
        "number and saves the project.\n";
    // The list of boxes is plain text to the spec; cmdNumber splits it and checks each id. Start
    // and step may take any 64-bit value.
    s.options = {
        {"boxes", "ID,ID,...", "the boxes (ids as 'brevora info' lists them)", ValueKind::kText},
        {"start", "N", "the first number (default 1)", ValueKind::kNumber, INT64_MIN, INT64_MAX},
        {"step", "N",
         "added per numbered box (default 1; 0 gives every box the same number, a negative step "
         "counts down)",
         ValueKind::kNumber, INT64_MIN, INT64_MAX},
        {"json", nullptr, "print the boxes as JSON"},
    };
    s.positional = ValueKind::kProject;
    // Exactly one project path, which lets the command read positional()[0] once problem() has
    // passed.
    s.minPositional = s.maxPositional = 1;
    s.ok = "the boxes were numbered and the project saved";
    s.failed =
        "the project is missing, unreadable or cannot be saved, or a box does not\n"
        "     exist";
    return s;
  }();
  return spec;
}

const CommandSpec& sequenceSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "sequence";
    s.synopsis = "--first A --last B [--step S] [--digits D] [--header TEXT]";
    s.description =
        "The palette's number sequence: the numbers from A to B (counting down when A\n"
        "is greater), one a line, padded with zeros to D digits, as the command puts\n"
        "them on the clipboard; printed on standard output. A is always written. The\n"
        "result is a one-column data file whose column is named by the header.\n";
    // Nothing here marks first and last as required, nor limits the header's length; cmdSequence
    // tests these itself, so a change to the help text must be matched there.
    s.options = {
        {"first", "A", "the first number", ValueKind::kNumber, INT32_MIN, INT32_MAX},
        {"last", "B", "where counting stops", ValueKind::kNumber, INT32_MIN, INT32_MAX},
        {"step", "S",
         "the distance between numbers; its sign does not matter, 0 is refused (default 1)",
         ValueKind::kNumber, INT32_MIN, INT32_MAX},
        {"digits", "D", "the minimum width, 0 to 9999 (default 4)", ValueKind::kNumber, 0, 9999},
        {"header", "TEXT", "a first line naming the column, at most 254 bytes", ValueKind::kText},
    };
    s.ok = "the sequence was printed";
    s.failed = "the step was 0";
    return s;
  }();
  return spec;
}

const CommandSpec& omrSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "omr";
    s.synopsis = "PROJECT [--page N]";
    s.description =
        "Creates an OMR box as the palette's OMR command does: 10.2 mm wide and\n"
        "22.479 mm high, 3 mm right of and 9 mm below the page's top-left corner, with\n"
        "frame number 1 and OMR number 1 (a run gives it each copy's number). Prints\n"
        "the new box and saves the project.\n";
    // cmdOmr narrows the page to 16 bits, so this upper bound has to stay within that range.
    s.options = {{"page", "N", "the page of the front layout (default 1)", ValueKind::kNumber, 1,
                  kMaxPageNumber}};
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the OMR box was created and the project saved";
    s.failed =
        "the project is missing, unreadable or cannot be saved, or the page does\n"
        "     not exist";
    return s;
  }();
  return spec;
}

const CommandSpec& copyFramesSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "copy-frames";
    s.synopsis =
        "PROJECT --box ID [--across N] [--down N] [--dx PT]\n"
        "[--dy PT] [--increment N] [--json]";
    // As an example of the grid, 2 across and 1 down give 2 copies beside the box and 3 in the row
    // below, 5 in all, or (2 + 1) x (1 + 1) - 1. At the limits of 1000 by 1000 that is 1002000
    // copies.
    s.description =
        "Copies a box into a grid on its spread, as the palette's copy-frames command\n"
        "does with the box selected: N copies to its right, then N rows below, each\n"
        "row the box and its copies. The copies are numbered in the order they are\n"
        "made, from the box's frame number plus the increment, growing by the\n"
        "increment (all 0 when the first number would be 0). Prints the copies and\n"
        "saves the project.\n";
    // The two distances carry no range here; cmdCopyFrames passes it when it reads them.
    s.options = {
        {"box", "ID", "the box to copy", ValueKind::kNumber, 1, kMaxBoxId},
        {"across", "N", "copies to the right of the box, 0 to 1000 (default 0)", ValueKind::kNumber,
         0, 1000},
        {"down", "N", "rows below the box's row, 0 to 1000 (default 0)", ValueKind::kNumber, 0,
         1000},
        {"dx", "PT", "points from one column to the next (default the box's width)",
         ValueKind::kDecimal},
        {"dy", "PT", "points from one row to the next (default the box's height)",
         ValueKind::kDecimal},
        {"increment", "N",
         "added per copy (default the number of distinct frame numbers in the layout)",
         ValueKind::kNumber, INT32_MIN, INT32_MAX},
        {"json", nullptr, "print the copies as JSON"},
    };
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the dialog was confirmed and the project saved";
    s.failed =
        "the project is missing, unreadable or cannot be saved, or the box does\n"
        "     not exist";
    return s;
  }();
  return spec;
}

namespace {

// Dialog field tags, as the layouts in resources/layouts have them.
constexpr int kOkTag = 1;

// The person answering the dialog a palette command opens: the answers wait
// behind the click or menu choice that opens it. Says nothing itself; the
// command reports what happened.
class Person {
 public:
  // Holds just a reference to the palette's event source. The answers are stored there, so a
  // temporary Person may be gone before the dialog opens, but the palette must outlive it.
  explicit Person(Palette& palette) : events_(palette.events()) {}

  // Types the text into the field when it is given.
  Person& type(int tag, const std::optional<std::string>& text) {
    // An absent value queues nothing, which is how a field keeps the content the dialog gave it.
    // An empty text that was given is still typed.
    if (text) events_.setText(tag, *text);
    return *this;
  }
  Person& clickOk() {
    // Has to be queued after the texts, since confirming ends the input to the dialog.
    events_.click(kOkTag);
    return *this;
  }

 private:
  appkit::ScriptedEventSource& events_;
};

// The palette's frame number button (resources/layouts/Panel.xml).
constexpr int kFrameNumberTag = 18;

// Passes absence on so that Person::type can skip the field; a given 0 becomes "0" and is typed.
std::optional<std::string> numberText(const std::optional<long long>& n) {
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

double points(xt::Fixed f) { return xt::fromFixed(f); }

std::string pointsText(xt::Fixed f) {
  char buffer[32];
  // Three decimals are always written, so the text has a decimal point and the trimming of zeros
  // stops there: 100.000 becomes 100 and not 1, and 8.500 becomes 8.5.
  std::snprintf(buffer, sizeof buffer, "%.3f", points(f));
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  // Drops the point left behind when all three decimals were zeros.
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

int cmdNumber(int argc, char** argv) {
  constexpr const char* kName = "number";
  const CommandSpec& spec = numberSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  // The values are fetched first but not used until problem() has accepted the arguments.
  const auto start = args.number("start");
  const auto step = args.number("step");
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  std::vector<long long> ids;
  {
    const std::string list = args.value("boxes", "");
    if (list.empty()) return usageError(kName, "--boxes needs box ids separated by commas");
    // Running up to and including size() keeps the empty piece after a trailing comma, so "12,"
    // hands an empty text to parseNumber instead of losing it. For "12,15" the pieces start at 0
    // and 3, and the next start, 6, ends the loop.
    for (std::size_t from = 0; from <= list.size();) {
      std::size_t end = list.find(',', from);
      if (end == std::string::npos) end = list.size();
      std::string why;
      const auto id = parseNumber(std::string_view(list).substr(from, end - from), 1, kMaxBoxId,
                                  "each id of --boxes", &why);
      if (!id) return usageError(kName, why);
      // The order typed is kept, as it decides which box gets which number. A repeated id stays in
      // the list twice.
      ids.push_back(*id);
      from = end + 1;
    }
  }

  // Opened after the ids are parsed, so a typing error is reported without loading the project.
  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  const DocRef doc = session->doc();
  std::vector<boxid> boxes;
  for (long long id : ids) {
    // All ids are resolved before anything is selected or numbered; one unknown id ends the
    // command with the project untouched. The cast fits because parseNumber has limited the id to
    // kMaxBoxId.
    boxid box = xt::boxWithLocalId(doc, static_cast<std::int32_t>(id));
    if (!box) return failure(kName, "no box with id " + std::to_string(id));
    boxes.push_back(box);
  }
  if (xt::selectBoxes(boxes) != xt::kNoErr)
    return failure(kName, "the boxes cannot be selected together");

  {
    // The palette lives in its own block and is destroyed before the project is saved.
    Palette palette(kName, nullptr);
    if (!palette.ok()) return kExitFailed;
    // Tag 3 is the start field and tag 4 the step. The answers must be waiting before the click,
    // because the dialog runs inside it.
    Person(palette).type(3, numberText(start)).type(4, numberText(step)).clickOk();
    if (!palette.click(kFrameNumberTag)) return failure(kName, "nothing was numbered");
  }
  // Saving comes before printing, so numbers appear on stdout only when the project holds them.
  if (!session->save()) return kExitFailed;

  const bool json = args.has("json");
  std::string out = json ? "[" : "";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const std::string id = std::to_string(xt::boxLocalId(boxes[i]));
    // Separates the boxes that took a number from those passed over. JSON lists both kinds and
    // tells them apart by "numbered".
    const bool numbered = isMyFrame(boxes[i]);
    const std::string number = std::to_string(frameNumberForFrame(boxes[i]));
    if (json) {
      // The leading std::string makes the rest a string concatenation; two plain literals cannot
      // be added.
      out += std::string(i ? "," : "") + "{\"box\":" + id + ",\"frameNumber\":" + number +
             ",\"numbered\":" + (numbered ? "true" : "false") + "}";
    } else if (numbered) {
      out += "box " + id + ": " + number + "\n";
    } else {
      out += "box " + id + ": skipped (not a text, picture or OMR box)\n";
    }
  }
  if (json) out += "]\n";
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

int cmdSequence(int argc, char** argv) {
  constexpr const char* kName = "sequence";
  const CommandSpec& spec = sequenceSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const auto first = args.number("first");
  const auto last = args.number("last");
  const auto step = args.number("step");
  const auto digits = args.number("digits");
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  // Tested after problem(), so a malformed number is reported as such and not as missing.
  if (!first) return usageError(kName, "--first is missing");
  if (!last) return usageError(kName, "--last is missing");
  const std::optional<std::string> header = args.value("header");
  // size() counts bytes, so an accented letter in UTF-8 uses two or more of the 254.
  if (header && header->size() > 254)
    return usageError(kName, "--header must be at most 254 bytes");

  // No HostSession is opened here, so the command sees to the string table itself before the
  // palette is created.
  if (!hasStringTable()) setupStrings(kLanguageFromSystem);
  {
    Palette palette(kName, nullptr);
    if (!palette.ok()) return kExitFailed;
    // The tags run from 3 to 7 in the order first, last, step, digits, header. The script ends
    // with OK and holds no answer for a second round.
    Person(palette)
        .type(3, numberText(first))
        .type(4, numberText(last))
        .type(5, numberText(step))
        .type(6, numberText(digits))
        .type(7, header)
        .clickOk();
    // A refused step leaves the dialog open; with no further answer it ends
    // as cancelled, after the refusal was shown.
    if (!palette.chooseMenuItem("createNumbers…")) return kExitFailed;
  }
  // Written exactly as it lies on the pasteboard, with no line break added. A pasteboard without
  // text prints nothing.
  std::fputs(appkit::Pasteboard::general().string().value_or("").c_str(), stdout);
  return kExitOk;
}

int cmdOmr(int argc, char** argv) {
  constexpr const char* kName = "omr";
  const CommandSpec& spec = omrSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const auto page = args.number("page");
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  const std::int16_t pageNumber = static_cast<std::int16_t>(page.value_or(1));
  // The spec limits the page in general; this compares it with the layout that was opened.
  if (pageNumber > pageCntForDoc(session->doc()))
    return failure(kName, "the layout has no page " + std::to_string(pageNumber));
  boxid box = nullptr;
  if (pageNumber == 1) {
    // The palette's command, which makes the box on page 1.
    const std::int16_t spread = 1;
    // The menu command reports success but not the box it made, so the boxes of the spread are
    // noted beforehand and the new one is found by comparison.
    const std::vector<boxid> before = xt::boxesOfSpread(session->doc(), spread);
    Palette palette(kName, nullptr);
    if (!palette.ok()) return kExitFailed;
    // If the command fails or adds nothing, box stays null and the check after both branches
    // reports it.
    if (palette.chooseMenuItem("createOMRFrame"))
      for (boxid b : xt::boxesOfSpread(session->doc(), spread))
        if (std::find(before.begin(), before.end(), b) == before.end()) box = b;
  } else {
    // Other pages: the palette has no command for them.
    box = createOMRFrame(pageNumber);
  }
  if (!box) return failure(kName, "the host created no box");
  if (!session->save()) return kExitFailed;
  // Bounds are edges in points, so the size is a difference of edges. The width of 10.2 mm comes
  // out as about 28.913 pt (10.2 / 25.4 x 72).
  const fixedrect r = boundsForFrame(box);
  std::printf("box %d: OMR box on page %d at %s, %s pt, %s x %s pt\n", xt::boxLocalId(box),
              pageNumber, pointsText(r.left).c_str(), pointsText(r.top).c_str(),
              pointsText(r.right - r.left).c_str(), pointsText(r.bottom - r.top).c_str());
  return kExitOk;
}

int cmdCopyFrames(int argc, char** argv) {
  constexpr const char* kName = "copy-frames";
  const CommandSpec& spec = copyFramesSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const auto id = args.number("box");
  const auto across = args.number("across");
  const auto down = args.number("down");
  // The range given here is the one the spec leaves out for decimals. The parsed value serves as a
  // check; the text itself is what gets typed.
  const auto dx = args.decimal("dx", -32768, 32767);
  const auto dy = args.decimal("dy", -32768, 32767);
  const auto increment = args.number("increment");
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  if (!id) return usageError(kName, "--box is missing");

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  const DocRef doc = session->doc();
  const boxid box = xt::boxWithLocalId(doc, static_cast<std::int32_t>(*id));
  if (!box) return failure(kName, "no box with id " + std::to_string(*id));
  // The menu command works on the current box, so this must happen before the palette is asked to
  // copy.
  xt::xtSetCurBox(box);

  // The copies land on the box's own spread, so that is the one compared before and after.
  const std::int16_t spread = spreadNumForBox(box);
  const std::vector<boxid> before = xt::boxesOfSpread(doc, spread);
  {
    Palette palette(kName, nullptr);
    if (!palette.ok()) return kExitFailed;
    // Each distance follows its count in the dialog: 3 across, 4 dx, 5 down, 6 dy, 7 the
    // increment. The distances are typed as the user wrote them, which avoids rounding through a
    // double.
    Person(palette)
        .type(3, numberText(across))
        .type(4, dx ? args.value("dx") : std::nullopt)
        .type(5, numberText(down))
        .type(6, dy ? args.value("dy") : std::nullopt)
        .type(7, numberText(increment))
        .clickOk();
    if (!palette.chooseMenuItem("copyFrames…")) return failure(kName, "nothing was copied");
  }
  // The copies are the boxes the spread did not have before, in the order made.
  std::vector<boxid> copies;
  // With boxes 4 and 7 before and 4, 7, 8 and 9 after, the copies are 8 and 9. Each box is
  // searched for in the whole earlier list, so the work grows with the product of both counts.
  for (boxid b : xt::boxesOfSpread(doc, spread))
    if (std::find(before.begin(), before.end(), b) == before.end()) copies.push_back(b);
  // A confirmed dialog may make no copies, for instance with 0 across and 0 down. The project file
  // is then left alone and the command still succeeds.
  if (!copies.empty() && !session->save()) return kExitFailed;

  const bool json = args.has("json");
  std::string out = json ? "[" : "";
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // Read from the document after copying, so the output shows the positions the boxes really
    // have.
    const fixedrect r = boundsForFrame(copies[i]);
    const std::string cid = std::to_string(xt::boxLocalId(copies[i]));
    const std::string number = std::to_string(frameNumberForFrame(copies[i]));
    if (json)
      out += std::string(i ? "," : "") + "{\"box\":" + cid + ",\"frameNumber\":" + number +
             ",\"left\":" + pointsText(r.left) + ",\"top\":" + pointsText(r.top) + "}";
    else
      out += "box " + cid + ": " + number + " at " + pointsText(r.left) + ", " + pointsText(r.top) +
             " pt\n";
  }
  if (json) out += "]\n";
  // Only the text form needs this line; in JSON the empty list already says it.
  if (!json && copies.empty()) out = "no copies made\n";
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

}  // namespace app
