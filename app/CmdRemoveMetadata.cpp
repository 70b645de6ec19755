// brevora remove-metadata PROJECT [--box ID] --yes: the palette's command
// that removes Brevora's metadata, from the layout and all its boxes, or
// from one text box. It asks first, as the palette does; --yes answers the
// question with yes. The project is then saved (atomically).

#include <cstdint>
#include <cstdio>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "meta/Metadata.h"
#include "support/Localization.h"
#include "support/Strings.h"

namespace app {

namespace {

constexpr const char* kUsage =
    "usage: brevora remove-metadata PROJECT [--box ID] --yes\n"
    "\n"
    "Removes Brevora's merge settings as the palette's \"Remove metadata\" command\n"
    "does. Without --box: from the front layout (data source, run settings, rules)\n"
    "and from every box on its spreads. With --box: from that one text box (its\n"
    "frame number, column, OMR number and data source). The question the palette\n"
    "asks first is answered by --yes; without it nothing changes (exit status 1).\n"
    "The project is saved over its file, atomically.\n"
    "\n"
    "options:\n"
    "  --box ID   the id of a text box (as 'brevora info' lists them)\n"
    "  --yes      answer yes to the question before the removal\n";

}  // namespace

int cmdRemoveMetadata(int argc, char** argv) {
  constexpr const char* kName = "remove-metadata";
  Args args(argc, argv, {"yes"});
  if (args.helpWanted())
    return printHelp(kUsage, "the metadata was removed and the project saved",
                     "the project cannot be read or saved, the box is no text box, or the\n"
                     "     question was not answered with --yes");
  const std::optional<long long> boxId = args.number("box", 1, kMaxBoxId);
  if (auto why = args.problem({"box", "yes"}, 1, 1); !why.empty()) return usageError(kName, why);

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  session->answerQuestions(args.has("yes"));

  const DocRef doc = frontDocRef();
  if (doc == kNoDocRef) {
    msgBox("noDocOpen");
    return kExitFailed;
  }

  if (boxId) {
    // Text-box mode: the box is selected as a person would click it.
    boxid box = xt::boxWithLocalId(doc, static_cast<std::int32_t>(*boxId));
    if (!box) {
      session->error("no box with id " + std::to_string(*boxId));
      return kExitFailed;
    }
    xtSetCurBox(box);
    if (!isTextFrame(xtGetCurBox())) {
      msgBox("noTextFrame");
      return kExitFailed;
    }
    if (!msgBoxYesNo("askMetaData")) return kExitFailed;
    removeMetaData(xtGetCurBox());
  } else {
    if (!msgBoxYesNo("askMetaData")) return kExitFailed;
    removeMetaData(doc);
  }
  redrawDoc(kNoDocRef);
  if (!session->save()) return kExitFailed;
  if (boxId)
    std::printf("removed the metadata of box #%lld\n", *boxId);
  else
    std::printf("removed the metadata of layout \"%s\" and its boxes\n",
                utf8FromUTF16(xt::layoutName(doc)).c_str());
  return kExitOk;
}

}  // namespace app
