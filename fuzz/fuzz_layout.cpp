// The layout loader and the event script reader on arbitrary bytes: both
// must refuse bad input with a message, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "appkit/Events.h"
#include "appkit/Layout.h"
#include "appkit/Menu.h"
#include "appkit/View.h"
#include "appkit/Window.h"

namespace {

class Owner : public appkit::LayoutOwner,
              public appkit::WindowDelegate,
              public appkit::TextFieldDelegate,
              public appkit::MenuDelegate,
              public appkit::TableDataSource {
 public:
  Owner() {
    // "panel" and "window" share one pointer, so a layout that names its window either way gives
    // the fuzzer something to drive.
    registerOutlet("panel", &panel);
    registerOutlet("window", &panel);
    registerOutlet("view", &view);
    registerOutlet("field", &field);
    registerOutlet("menu", &menu);
    // The actions do nothing; they only give a layout's controls names to refer to.
    for (const char* a : {"doControl:", "doCancelBtn:", "doOkBtn:", "doTestBtn:"})
      registerAction(a, [](appkit::Object*) {});
  }
  bool doCommandBySelector(appkit::TextField&, std::string_view) override { return false; }
  long numberOfRowsInTableView(appkit::TableView&) override { return 1; }
  std::string objectValueForTableColumn(appkit::TableView&, appkit::TableColumn*, long) override {
    return {};
  }
  // The outlets start null, and a layout can load without naming a window, hence the check of
  // panel before it is used.
  appkit::Window* panel = nullptr;
  appkit::View* view = nullptr;
  appkit::TextField* field = nullptr;
  appkit::Menu* menu = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    // The inner scope destroys the owner before the same bytes are tried as an event script.
    Owner owner;
    std::string error;
    if (appkit::loadLayoutFromString(text, owner, &error, "fuzz") && owner.panel) {
      // The range takes in a negative tag and tags the layout may not have; the result is ignored,
      // as only the search matters.
      for (int tag = -1; tag < 20; ++tag) owner.panel->viewWithTag(tag);
      owner.panel->keyDown(appkit::Key::Return);
      owner.panel->keyDown(appkit::Key::Tab);
    }
  }
  appkit::ScriptedEventSource script;
  std::string error;
  if (script.addScript(text, &error))
    while (const appkit::Event* e = script.peekEvent()) {
      (void)e->describe();
      // Peeking leaves the event in place, so this step is what moves the loop on; the event is
      // described before it is removed.
      script.popEvent();
    }
  return 0;
}
