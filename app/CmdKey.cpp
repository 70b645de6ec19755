// A key pressed in the document window, as the host hands it to the plug-in:
//   brevora key PROJECT --boxes ID,ID,... KEY [--command] [--shift] [--option]
//               [--control] [--json]
//
// The boxes are selected together, the document window has the focus, and
// the person presses the key (with the modifier keys given). The plug-in's
// keyboard hook turns a digit into the frame number of every selected box;
// the project is saved when it did.

#include <cstdio>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Json.h"
#include "appkit/Application.h"
#include "appkit/Events.h"
#include "base/Utf.h"
#include "host/Adapter.h"
#include "meta/Metadata.h"

namespace app {

// Plays a key press through the same event path a person's key would take. keySpec describes the
// options. cmdKey checks the arguments, opens the project and selects the boxes, then queues the
// character in a temporary event source and lets the host handle it. The order matters: the key
// acts on the current selection, so the boxes must be selected first. Only when some handler
// reports the key as consumed is the project saved and the frame numbers printed.
const CommandSpec& keySpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "key";
    s.synopsis =
        "PROJECT --boxes ID,ID,... KEY [--command] [--shift] [--option]\n"
        "[--control] [--json]";
    s.description =
        "Presses KEY (one character) in the project's window with the boxes selected,\n"
        "as a person at the keyboard would. A digit 0 to 9 gives every selected box that\n"
        "frame number (an OMR box its OMR number too) and the project is saved; other\n"
        "keys, and digits with a modifier key held, are left to the host and change\n"
        "nothing. Prints each box's frame number.\n";
    s.options = {
        {"boxes", "ID,ID,...", "the boxes to select (ids as 'brevora info' lists them)",
         ValueKind::kText},
        {"command", nullptr, "hold the Command key while pressing KEY"},
        {"shift", nullptr, "hold the Shift key while pressing KEY"},
        {"option", nullptr, "hold the Option key while pressing KEY"},
        {"control", nullptr, "hold the Control key while pressing KEY"},
        {"json", nullptr, "print the boxes as JSON"},
    };
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 2;
    s.ok = "the key numbered the boxes and the project was saved";
    s.failed =
        "the project is missing, unreadable or cannot be saved, a box does not\n"
        "     exist, or the key was not taken";
    return s;
  }();
  return spec;
}

// Wrong arguments are refused before the project is opened, and each later failure returns before
// the save, so the file on disk changes only on the path where the key was taken.
int cmdKey(int argc, char** argv) {
  constexpr const char* kName = "key";
  const CommandSpec& spec = keySpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  std::string why;
  const auto ids = parseBoxIds(args.value("boxes", ""), "--boxes", &why);
  if (!ids) return usageError(kName, why);
  const std::string key = args.positional()[1];
  {
    std::size_t i = 0;
    base::decodeUTF8(key, i);
    // Decoding one character must use up the whole argument. "é" is two bytes in UTF-8 but one
    // character, so i ends at 2 and it passes; "ab" leaves i at 1 and is refused. Validity is
    // tested separately.
    if (key.empty() || i != key.size() || !base::isValidUTF8(key))
      return usageError(kName, "KEY must be one character");
  }
  // The flags add up in one mask, so several modifier keys can be held at once.
  unsigned modifiers = 0;
  if (args.has("command")) modifiers |= appkit::kCommandKeyMask;
  if (args.has("shift")) modifiers |= appkit::kShiftKeyMask;
  if (args.has("option")) modifiers |= appkit::kOptionKeyMask;
  if (args.has("control")) modifiers |= appkit::kControlKeyMask;

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  std::vector<boxid> boxes;
  for (long long id : *ids) {
    boxid box = xt::boxWithLocalId(session->doc(), static_cast<std::int32_t>(id));
    // One unknown id ends the command before anything is selected; the boxes already found are not
    // numbered on their own.
    if (!box) return failure(kName, "no box with id " + std::to_string(id));
    boxes.push_back(box);
  }
  if (xt::selectBoxes(boxes) != xt::kNoErr)
    return failure(kName, "the boxes cannot be selected together");

  bool taken = false;
  {
    appkit::ConsoleEventSource person(nullptr, false);
    // The application now holds a pointer to a local object, so the previous source must be put
    // back before this block ends.
    appkit::EventSource* previous = appkit::Application::shared().setEventSource(&person);
    person.typeCharacter(key, modifiers);
    // One consumed event is enough; a later one that was not consumed does not reset the result.
    for (bool consumed : xt::hostHandleKeyEvents()) taken = taken || consumed;
    appkit::Application::shared().setEventSource(previous);
  }
  if (!taken)
    return failure(kName, "the key " + displayPath(key) +
                              " was not taken (a digit without modifier keys numbers the "
                              "selected boxes); nothing changed");
  if (!session->save()) return kExitFailed;

  const bool json = args.has("json");
  std::string out = json ? "[" : "";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const std::string id = std::to_string(xt::boxLocalId(boxes[i]));
    // Read back from the box after the key was handled, so the output shows what the box holds and
    // not what was typed. Box 12 with number 3 prints as "box 12: 3", or as
    // {"box":12,"frameNumber":3} in JSON.
    const std::string number = std::to_string(frameNumberForFrame(boxes[i]));
    if (json)
      out += std::string(i ? "," : "") + "{\"box\":" + id + ",\"frameNumber\":" + number + "}";
    else
      out += "box " + id + ": " + number + "\n";
  }
  if (json) out += "]\n";
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

}  // namespace app
