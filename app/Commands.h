#pragma once
// The subcommands of the brevora program. Each lives in its own app/Cmd*.cpp
// and is listed once in the table of main.cpp.
//
// A handler gets the arguments after the subcommand's name and returns the
// exit status: 0 success, 1 a refused or failed job, 2 bad usage. Every
// handler answers --help with its own usage on stdout and status 0.

namespace app {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using CommandHandler = int (*)(int argc, char** argv);

struct Command {
  const char* name;
  const char* summary;
  CommandHandler handler;
};

// The option tables of the commands that declare them (Options.h).
struct CommandSpec;
const CommandSpec& runSpec();
const CommandSpec& infoSpec();
const CommandSpec& exportSpec();
const CommandSpec& previewSpec();
const CommandSpec& printSpec();
const CommandSpec& stylesSpec();
const CommandSpec& numberSpec();
const CommandSpec& sequenceSpec();
const CommandSpec& omrSpec();
const CommandSpec& copyFramesSpec();
const CommandSpec& mergeTextSpec();
const CommandSpec& listMergeSpec();
const CommandSpec& insertSpec();
const CommandSpec& tagSpec();
const CommandSpec& keySpec();
const CommandSpec& removeMetadataSpec();
const CommandSpec& importSpec();
const CommandSpec& serveSpec();
const CommandSpec& paletteSpec();
const CommandSpec& pathListSpec();
const CommandSpec& newSpec();
const CommandSpec& checkSpec();

int cmdData(int argc, char** argv);
int cmdPdf(int argc, char** argv);
int cmdInfo(int argc, char** argv);
int cmdRemoveMetadata(int argc, char** argv);
int cmdRules(int argc, char** argv);
int cmdMergeText(int argc, char** argv);
int cmdListMerge(int argc, char** argv);
int cmdInsert(int argc, char** argv);
int cmdTag(int argc, char** argv);
int cmdExport(int argc, char** argv);
int cmdPreview(int argc, char** argv);
int cmdPrint(int argc, char** argv);
int cmdStyles(int argc, char** argv);
int cmdNumber(int argc, char** argv);
int cmdSequence(int argc, char** argv);
int cmdOmr(int argc, char** argv);
int cmdCopyFrames(int argc, char** argv);
int cmdSettings(int argc, char** argv);
int cmdRun(int argc, char** argv);
int cmdCheck(int argc, char** argv);
int cmdPrefs(int argc, char** argv);
int cmdKey(int argc, char** argv);
int cmdPalette(int argc, char** argv);
int cmdDataUse(int argc, char** argv);
int cmdDataPaste(int argc, char** argv);
int cmdPathList(int argc, char** argv);
int cmdServe(int argc, char** argv);
int cmdNew(int argc, char** argv);
int cmdImport(int argc, char** argv);

}  // namespace app
