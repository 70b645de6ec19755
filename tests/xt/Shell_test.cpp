// The host's shell: palettes, menus, callback registration order and the clock.

#include <gtest/gtest.h>

#include "appkit/View.h"
#include "xt/XT.h"

using namespace xt;

namespace {

// Logs the panel manager's calls in the order they arrive, so a test can compare the whole
// sequence at once. It hands out the address of its own view member, so it has to outlive its
// registration.
struct Provider : PanelProvider {
  appkit::View view;
  std::vector<std::string> heard;
  appkit::View* viewWithIdentifier(const std::string& id) override {
    heard.push_back("view " + id);
    return &view;
  }
  // Leaves no entry in the log, so reading the title does not disturb the expected sequence.
  std::string nameWithIdentifier(const std::string&) override { return "Brevora"; }
  void didOpenPanelView(appkit::View*) override { heard.push_back("open"); }
  void willClosePanelView(appkit::View*) override { heard.push_back("close"); }
};

// Host state is shared between tests, hence a reset on both sides. Callbacks registered here
// capture locals of the test body by reference, so none may run once the body has returned.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override { resetHost(); }
  void TearDown() override { resetHost(); }
};

TEST_F(Shell, PaletteManagerShowsHidesAndRemembersTheOrigin) {
  PanelManager& pm = PanelManager::shared();
  Provider provider;
  EXPECT_FALSE(pm.showPanel("p", {1, 2}));  // not registered
  ASSERT_TRUE(pm.registerPanel("p", &provider));
  EXPECT_FALSE(pm.registerPanel("p", &provider));
  EXPECT_FALSE(pm.registerPanel("", &provider));
  EXPECT_FALSE(pm.isPanelVisible("p"));
  EXPECT_FALSE(pm.panelOrigin("p"));
  ASSERT_TRUE(pm.showPanel("p", {400, 400}));
  EXPECT_TRUE(pm.isPanelVisible("p"));
  EXPECT_EQ(pm.panelView("p"), &provider.view);
  EXPECT_EQ(pm.panelTitle("p"), "Brevora");
  ASSERT_TRUE(pm.movePanel("p", {120, 80}));
  EXPECT_EQ(pm.panelOrigin("p"), (PanelOrigin{120, 80}));
  ASSERT_TRUE(pm.hidePanel("p"));
  EXPECT_FALSE(pm.hidePanel("p"));
  // A hidden panel refuses to move, and the refused {0, 0} must not replace the stored {120, 80}.
  EXPECT_FALSE(pm.movePanel("p", {0, 0}));
  EXPECT_EQ(pm.panelOrigin("p"), (PanelOrigin{120, 80}));  // kept for the next showing
  ASSERT_TRUE(pm.showPanel("p", {5, 6}));
  ASSERT_TRUE(pm.unregisterPanel("p"));  // hides it first
  EXPECT_FALSE(pm.isRegistered("p"));
  // The view is requested again at each showing. The second "close" comes from unregistering while
  // visible; refused calls and the move add nothing.
  EXPECT_EQ(provider.heard,
            (std::vector<std::string>{"view p", "open", "close", "view p", "open", "close"}));
}

TEST_F(Shell, MenusReachTheCallbacksThatAddAndUpdateItems) {
  std::vector<std::string> seen;
  registerCallback(
      CallbackKind::kAddMenuItems,
      [&](CallbackParams& p) {
        appkit::MenuItem* window = p.menu->itemWithTag(kWindowMenuTag);
        EXPECT_TRUE(window && window->submenu());
        window->submenu()->addItemWithTitle("Brevora");
        return kNoErr;
      },
      true, 0x63444943, 1, 200);
  registerCallback(
      CallbackKind::kUpdateMenuItems,
      [&](CallbackParams& p) {
        seen.push_back(p.menu->title());
        return kNoErr;
      },
      true);
  // Both callbacks must be registered by now: the first extends the Window submenu, the second
  // runs once per menu and logs its title.
  hostBuildMenus();
  EXPECT_EQ(seen, (std::vector<std::string>{"File", "Edit", "Window"}));
  EXPECT_TRUE(hostMenuBar().itemWithTag(kWindowMenuTag)->submenu()->itemWithTitle("Brevora"));

  registerCallback(
      CallbackKind::kContextMenu,
      [](CallbackParams& p) {
        if (p.box) p.menu->addItemWithTitle("copyFrames");
        return kNoErr;
      },
      true);
  EXPECT_EQ(hostContextMenu()->numberOfItems(), 3);  // no document, no box
  DocumentSetup setup;
  newProject(setup);
  BoxSpecRef spec = newBoxSpec(xtGetCurDocRef(), kContentText, 5);
  setBoxSpecBounds(spec, {toFixed(10), toFixed(10), toFixed(50), toFixed(50)});
  boxid box = createBox(spec, 1);
  disposeBoxSpec(spec);
  // The selection is what gives the context menu callback a box, so its item becomes the fourth,
  // at index 3.
  ASSERT_EQ(selectBoxes({box}), kNoErr);
  auto menu = hostContextMenu();
  EXPECT_EQ(menu->numberOfItems(), 4);
  EXPECT_EQ(menu->itemAtIndex(3)->title(), "copyFrames");
}

TEST_F(Shell, CallbacksRunByPriorityAndKeepTheirRegistration) {
  std::string order;
  auto note = [&](char c) {
    // Takes c by value because the parameter is gone when the callback runs, while order is shared
    // by reference.
    return [&order, c](CallbackParams&) {
      order += c;
      return kNoErr;
    };
  };
  registerCallback(CallbackKind::kIdle, note('a'), true);
  const std::int32_t b = registerCallback(CallbackKind::kIdle, note('b'), true, 0x63444943, 1, 200);
  registerCallback(CallbackKind::kIdle, note('c'), true, 0, 0, 200);
  registerCallback(CallbackKind::kIdle, note('d'), true);
  hostIdle();
  // Priority 200 runs ahead of the default, and equal priorities keep registration order: b, c,
  // then a, d.
  EXPECT_EQ(order, "bcad");
  auto reg = callbackRegistration(b);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->owner, 0x63444943u);
  EXPECT_EQ(reg->flags, 1);
  EXPECT_EQ(reg->priority, 200);
  EXPECT_FALSE(callbackRegistration(9999));
}

TEST_F(Shell, ClockCanBeReplacedAndComesBackWithAReset) {
  setHostClock([] { return 42.5; });
  EXPECT_EQ(hostClockSeconds(), 42.5);
  resetHost();
  // A bound far above 42.5 shows that the replacement clock is gone.
  EXPECT_GT(hostClockSeconds(), 1.7e9);
}

}  // namespace
