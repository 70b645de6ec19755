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
#include "Palette.h"
#include "meta/Metadata.h"
#include "support/Localization.h"
#include "support/Strings.h"

namespace app {

namespace {

// The palette's mode pop-up (resources/layouts/Panel.xml).
constexpr int kModeTag = 10;

}  // namespace

const CommandSpec& removeMetadataSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "remove-metadata";
    s.synopsis = "PROJECT [--box ID] --yes";
    s.description =
        "Removes Brevora's merge settings as the palette's \"Remove metadata\" command\n"
        "does. Without --box: from the front layout (data source, run settings, rules)\n"
        "and from every box on its spreads. With --box: from that one text box (its\n"
        "frame number, column, OMR number and data source). The question the palette\n"
        "asks first is answered by --yes; without it nothing changes (exit status 1).\n"
        "The project is saved over its file, atomically.\n";
    s.options = {
        {"box", "ID", "the id of a text box (as 'brevora info' lists them)", ValueKind::kNumber, 1,
         kMaxBoxId},
        {"yes", nullptr, "answer yes to the question before the removal"},
    };
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the metadata was removed and the project saved";
    s.failed =
        "the project cannot be read or saved, the box is no text box, or the\n"
        "     question was not answered with --yes";
    return s;
  }();
  return spec;
}

int cmdRemoveMetadata(int argc, char** argv) {
  constexpr const char* kName = "remove-metadata";
  const CommandSpec& spec = removeMetadataSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const std::optional<long long> boxId = args.number("box");
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  session->answerQuestions(args.has("yes"));

  const DocRef doc = frontDocRef();
  if (boxId) {
    // Text-box mode: the box is selected as a person would click it.
    boxid box =
        doc == kNoDocRef ? nullptr : xt::boxWithLocalId(doc, static_cast<std::int32_t>(*boxId));
    if (doc != kNoDocRef && !box) {
      session->error("no box with id " + std::to_string(*boxId));
      return kExitFailed;
    }
    if (box) xtSetCurBox(box);
  }

  // The palette's command removes what its mode stands for: the layout's
  // settings in document mode, the current box's in text-box mode. A person
  // sets the mode pop-up first, and back afterwards when the layout keeps
  // its settings.
  Palette palette(kName, nullptr);
  if (!palette.ok()) return kExitFailed;
  const int wanted = boxId ? 1 : 0;
  const int stored = doc == kNoDocRef ? 0 : modeForDoc(doc);
  auto chooseMode = [&](int mode) {
    palette.tick();  // the palette is back on the layout
    palette.events().chooseItem(kModeTag, mode);
    palette.send();
    palette.tick();
  };
  if (stored != wanted) chooseMode(wanted);
  const bool removed = palette.chooseMenuItem("removeMetaData…");
  if (stored != wanted && !(removed && !boxId) && doc != kNoDocRef) chooseMode(stored);
  if (!removed) return kExitFailed;
  if (!session->save()) return kExitFailed;
  if (boxId)
    std::printf("removed the metadata of box #%lld\n", *boxId);
  else
    std::printf("removed the metadata of layout \"%s\" and its boxes\n",
                utf8FromUTF16(xt::layoutName(doc)).c_str());
  return kExitOk;
}

}  // namespace app
