// The palette's clipboard button on any clipboard text: the text is taken
// from the pasteboard, converted, written to the clipboard file in the
// process's private temporary folder and loaded as the layout's data, as a
// person's paste is. Whatever the text: the file holds exactly the
// converted text, is a regular file readable by its owner alone, nothing
// else is left in the private folder, and the table the palette shows
// answers for every key in every record, one table row a key.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "appkit/Application.h"
#include "data/MyTabData.h"
#include "host/PanelHooks.h"
#include "meta/Metadata.h"
#include "plugin/Activation.h"
#include "plugin/BrevoraPanelController.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "xt/XT.h"

namespace {

double gNow = 1000;

// The host with the plug-in activated and the palette open on a new
// layout, once per process.
BrevoraPanelController* palette() {
  static BrevoraPanelController* controller = [] {
    ::setenv("BREVORA_RESOURCES", BREVORA_SOURCE_DIR "/resources", 1);
    const std::string home = privateTemporarySubfolder("home");
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
    setMessageSink([](const Alert&) { return kAlertDefault; });
    xt::resetHost();
    xt::newProject();
    installPanelControllerFactory();
    xt::setHostClock([] { return gNow; });
    if (XTActivateCallback() != 0 || xt::activateXTensions({}) != 0) std::abort();
    BrevoraPanelController* c = brevoraPanelController();
    if (!c) std::abort();
    c->show();
    gNow += 0.6;
    xt::hostIdle();
    // The palette goes before the host's own objects do.
    std::atexit([] {
      releasePanelController();
      xt::resetHost();
    });
    return c;
  }();
  return controller;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BrevoraPanelController* c = palette();
  const std::string text(reinterpret_cast<const char*>(data), size);
  appkit::Pasteboard::general().setString(text);
  const MyTabData* before = c->tabData();
  c->doClipboardBtn(nullptr);
  const MyTabData* table = c->tabData();

  const std::string file =
      stringByAppendingPathComponents(privateTemporaryFolder(), localizeString("clipboard.txt"));
  const std::optional<std::string> quoted = stringWithQuotedStrings(text);
  if (quoted && !quoted->empty()) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600)
      std::abort();
    if (dataWithContentsOfFile(file) != quoted) std::abort();
  }
  // Only the clipboard file and the palette's own folders are there.
  for (const auto& e : std::filesystem::directory_iterator(privateTemporaryFolder())) {
    const std::string name = e.path().filename().string();
    if (name != lastPathComponent(file, true) && name != "home") std::abort();
  }
  if (table && table != before) {
    if (table->numberOfRows() == 0 || !table->path() || *table->path() != file) std::abort();
    for (const auto& row : table->rows())
      for (const auto& k : table->keys())
        if (!row.valueForKey(k)) std::abort();
    if (c->tableView()->numberOfRows() != static_cast<long>(table->keys().size())) std::abort();
    DocRef doc = c->frontDoc();
    if (dataPathForDoc(doc) != file) std::abort();
  }
  return 0;
}
