// The preferences store, as the palette's preferences button shows it:
//   brevora prefs [show] [--json]
//   brevora prefs get KEY
//   brevora prefs set KEY VALUE
//   brevora prefs open
//
// The store is the one the plug-in loaded at activation (gPrefs); keys are
// key paths ("a.b" is the entry b of the dictionary a).

#include <cstdio>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "Json.h"
#include "Palette.h"
#include "base/AtomicFile.h"
#include "support/Desktop.h"
#include "support/Prefs.h"

namespace app {

namespace {
// Shows, reads, changes or opens the plug-in's preferences from the command line. cmdPrefs settles
// the verb and its argument count first, then needs the loaded store in gPrefs, which show, get
// and set use directly. The open verb goes through a Palette object and presses its preferences
// button by tag, so it takes the same route as the user interface.
constexpr int kPrefsButtonTag = 17;  // the palette's preferences button

constexpr const char* kPrefsUsage =
    "usage: brevora prefs [show] [--json]\n"
    "       brevora prefs get KEY\n"
    "       brevora prefs set KEY VALUE\n"
    "       brevora prefs open\n"
    "\n"
    "Reads and writes the plug-in's preferences, kept in\n"
    "$XDG_CONFIG_HOME/Halvane/Quark/Brevora.plist (default ~/.config/...). The file\n"
    "is made from the defaults the first time the plug-in starts.\n"
    "\n"
    "  show       every setting that holds a text or a number, as KEY = VALUE\n"
    "             (the file's path first); --json prints an object instead\n"
    "  get KEY    the setting's value (a number as its decimal text)\n"
    "  set KEY    stores VALUE as text and writes the file at once; KEY may be a\n"
    "             key path (a.b) into an existing dictionary. Only this key is\n"
    "             written: what others changed in the file meanwhile stays. Text\n"
    "             with control characters (other than tab and line feed) or that\n"
    "             is not UTF-8 is refused, and so is a value that is not a number\n"
    "             for a setting below that takes numbers\n"
    "  open       opens the file with its application (its folder when it does\n"
    "             not exist yet), as the palette's preferences button does\n"
    "\n"
    "settings the plug-in reads:\n"
    "  pos                the palette's position, \"{X, Y}\" (two numbers)\n"
    "  scriptTimeLimit    seconds a rule's script may run (default 2)\n"
    "  scriptMemoryLimit  megabytes a rule's script may use (default 64)\n";

}  // namespace

// Runs one verb and returns its exit status. Wrong usage is reported before the store is touched,
// so those messages appear even when no preferences are loaded.
int cmdPrefs(int argc, char** argv) {
  constexpr const char* kName = "prefs";
  Args args(argc, argv, {"json"});
  if (args.helpWanted())
    return printHelp(kPrefsUsage, "done",
                     "get: no such setting; set: the value is refused, the key path names no\n"
                     "     dictionary or the file cannot be written; open: nothing could open\n"
                     "     the file");
  const auto& words = args.positional();
  const std::string verb = words.empty() ? "show" : words[0];
  // Counts the words including the verb, so "set KEY VALUE" is 3.
  std::size_t count = 1;
  if (verb == "get")
    count = 2;
  else if (verb == "set")
    count = 3;
  else if (verb != "show" && verb != "open")
    return usageError(kName, "unknown subcommand '" + displayPath(verb) + "'");
  const std::set<std::string> known =
      verb == "show" ? std::set<std::string>{"json"} : std::set<std::string>{};
  // The same number serves as minimum and maximum, which is what lets get and set index words[1]
  // and words[2] below. Only a call without words has the minimum 0, as its verb was filled in.
  if (auto why = args.problem(known, words.empty() ? 0 : count, count); !why.empty())
    return usageError(kName, why);
  if (verb != "show" && args.has("json")) return usageError(kName, "--json goes with show only");
  if (!gPrefs) return failure(kName, "the preferences are not loaded");
  CPrefs& prefs = *gPrefs;

  if (verb == "show") {
    const auto entries = prefs.entries();
    if (args.has("json")) {
      // Values are written as JSON strings, numbers included: {"scriptTimeLimit":"2"}. An empty
      // store gives {}.
      std::string out = "{";
      for (std::size_t i = 0; i < entries.size(); ++i)
        out += std::string(i ? "," : "") + jsonString(entries[i].first) + ":" +
               jsonString(entries[i].second);
      std::printf("%s}\n", out.c_str());
    } else {
      // The leading # sets the path apart from the KEY = VALUE lines.
      std::printf("# %s\n", displayPath(prefs.path()).c_str());
      for (const auto& [key, value] : entries)
        std::printf("%s = %s\n", displayPath(key).c_str(), displayPath(value).c_str());
    }
    return kExitOk;
  }
  if (verb == "get") {
    // A missing key is a failure, while a setting that holds empty text succeeds and prints an
    // empty line.
    auto value = prefs.valueForKey(words[1]);
    if (!value) return failure(kName, "no setting " + displayPath(words[1]));
    // The value is printed as stored, without the displayPath treatment that show gives it, so a
    // script receives the text itself.
    std::printf("%s\n", value->c_str());
    return kExitOk;
  }
  if (verb == "set") {
    if (words[1].empty()) return usageError(kName, "KEY must not be empty");
    // The value is tested before the store is changed, so a refused one leaves the old setting in
    // place.
    if (std::string why = prefsValueProblem(words[1], words[2]); !why.empty())
      return failure(kName, displayPath(words[1]) + ": not stored: " + why);
    if (!prefs.setStringForKey(words[1], words[2], true)) {
      // A failed write is told with the file and the system's reason.
      const base::WriteFailure& written = base::lastWriteFailure();
      // The system's reason is given only when the last recorded write failure concerns the
      // preferences file. Otherwise the cause is not known exactly, and the message below names
      // both possibilities.
      if (written.error != 0 && written.path == prefs.path())
        return failure(kName, displayPath(prefs.path()) + ": could not be written (" +
                                  base::reasonText(written.error) + ")");
      return failure(kName, displayPath(words[1]) +
                                ": not stored (no such dictionary, or the file cannot be written)");
    }
    return kExitOk;
  }
  // The palette's preferences button opens the file.
  Palette palette(kName, nullptr);
  // Only open gets this far, as the other verbs have returned. A palette that did not come up ends
  // the command with a failed status.
  if (!palette.ok()) return kExitFailed;
  // The click reports whether the file could be opened. The hint about a missing desktop is added
  // only when there is none, so other failures are not blamed on it.
  if (!palette.click(kPrefsButtonTag))
    return failure(kName, "cannot open " + displayPath(prefs.path()) +
                              (hasDesktop() ? "" : " (no desktop to open it on)"));
  return kExitOk;
}

}  // namespace app
