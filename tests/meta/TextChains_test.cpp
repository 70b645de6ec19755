/*
 * Checks that text chains can be cut, carried through page copies and joined again. Cutting
 * numbers the boxes of each chain in a metadata key and remembers how many chains it cut;
 * relinking depends on both, so it must follow the cut it belongs to. The tests compare chains by
 * position in a spread's walk rather than by box, so one expectation also fits copied spreads.
 */
#include "meta/TextChains.h"

#include <gtest/gtest.h>

#include <vector>

#include "HostFixture.h"
#include "meta/Metadata.h"

namespace {

class TextChainsTest : public HostFixture {
 protected:
  // One page means one spread, so added or copied pages become spreads 2 and up.
  std::int16_t pageCount() const override { return 1; }

  // A→B→C and D→E on spread 1, the head holding the chain's text, plus an
  // unlinked box and a picture box.
  void makeTwoChains() {
    // Creation order is also the walk order the tests rely on: A to E take positions 0 to 4, the
    // unlinked text box 5 and the picture box 6.
    for (int i = 0; i < 5; ++i) boxes_.push_back(addBox(1, xt::kContentText, 10 + 100 * i));
    addBox(1, xt::kContentText, 10, 300);
    addBox(1, xt::kContentPicture, 200, 300);
    // The text goes into the heads while they are still single; after linking, the story of any
    // box in the chain yields it.
    xt::insertStoryChars(xt::storyOfBox(boxes_[0]), 0, u"first chain");
    xt::insertStoryChars(xt::storyOfBox(boxes_[3]), 0, u"second chain");
    ASSERT_EQ(xt::changeTextChain(boxes_[0], boxes_[1], xt::kChainLink), 0);
    ASSERT_EQ(xt::changeTextChain(boxes_[1], boxes_[2], xt::kChainLink), 0);
    ASSERT_EQ(xt::changeTextChain(boxes_[3], boxes_[4], xt::kChainLink), 0);
  }

  // The chains of a spread as the position in the spread's walk of each
  // box, head first; unlinked boxes are left out.
  std::vector<std::vector<int>> chainsOfSpread(std::int16_t spread) {
    const std::vector<boxid> all = xt::boxesOfSpread(doc_, spread);
    auto indexOf = [&all](boxid b) {
      for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == b) return static_cast<int>(i);
      // Shows up in a chain as -1 when it runs on to a box of another spread.
      return -1;
    };
    std::vector<std::vector<int>> chains;
    for (boxid b : all) {
      // Only heads start a chain: a box with a predecessor belongs to one already, and a box with
      // no successor either is not linked at all.
      if (xt::previousLinkedBox(b) || !xt::nextLinkedBox(b)) continue;
      std::vector<int> chain;
      for (boxid c = b; c; c = xt::nextLinkedBox(c)) chain.push_back(indexOf(c));
      chains.push_back(chain);
    }
    return chains;
  }

  std::vector<long long> frameNum2OfSpread(std::int16_t spread) {
    std::vector<long long> numbers;
    for (boxid b : xt::boxesOfSpread(doc_, spread))
      numbers.push_back(integerForNode(b, kFrameNum2Key, 0));
    return numbers;
  }

  std::vector<boxid> boxes_;
};

using Chains = std::vector<std::vector<int>>;

TEST_F(TextChainsTest, CutNumbersChainsWithAGapAndRelinkRestoresThem) {
  makeTwoChains();
  const std::uint64_t before = xt::docChangeCount(doc_);
  unlinkTextFrames(doc_, 1, 1);
  EXPECT_EQ(unlinkedChainCount(), 2);
  // The first chain takes 1 to 3, then 4 is skipped, so the second starts at 5. Without the gap, C
  // and D would look like neighbours and be joined into one chain of five.
  EXPECT_EQ(frameNum2OfSpread(1), (std::vector<long long>{1, 2, 3, 5, 6, 0, 0}));
  EXPECT_EQ(chainsOfSpread(1), Chains{});
  EXPECT_GT(xt::docChangeCount(doc_), before);

  relinkTextFrames(doc_, 1, 1, 1);
  EXPECT_EQ(chainsOfSpread(1), (Chains{{0, 1, 2}, {3, 4}}));
  EXPECT_EQ(frameNum2OfSpread(1), (std::vector<long long>(7, 0)));
  EXPECT_EQ(xt::storyText(xt::storyOfBox(boxes_[2])), u"first chain");
  EXPECT_EQ(xt::storyText(xt::storyOfBox(boxes_[4])), u"second chain");
  // The unlinked boxes got no metadata at all.
  EXPECT_EQ(nodeForFrame(xt::boxesOfSpread(doc_, 1)[5]).node().first_child(), pugi::xml_node());
}

TEST_F(TextChainsTest, RelinkAfterPageCopiesKeepsEachCopysChainsApart) {
  makeTwoChains();
  unlinkTextFrames(doc_, 1, 1);
  const std::optional<PageList> pages = getPgHandle(1, 2);
  ASSERT_TRUE(pages);
  // The copies are made while the chains are cut, so each copied spread carries the same numbers
  // 1, 2, 3, 5, 6. Relinking must therefore match numbers within one spread, as every number now
  // occurs three times.
  ASSERT_EQ(xt::appendPageCopies(doc_, *pages, static_cast<std::int32_t>(pages->size())), 0);
  ASSERT_EQ(spreadCntForDoc(doc_), 3);
  relinkTextFrames(doc_, 1, 1, 3);
  for (std::int16_t spread = 1; spread <= 3; ++spread) {
    SCOPED_TRACE(spread);
    EXPECT_EQ(chainsOfSpread(spread), (Chains{{0, 1, 2}, {3, 4}}));
    EXPECT_EQ(frameNum2OfSpread(spread), (std::vector<long long>(7, 0)));
    const std::vector<boxid> all = xt::boxesOfSpread(doc_, spread);
    EXPECT_EQ(xt::storyText(xt::storyOfBox(all[2])), u"first chain");
  }
}

TEST_F(TextChainsTest, WithoutChainsNothingIsCutOrRelinked) {
  boxid a = addBox(1);
  boxid b = addBox(1, xt::kContentText, 200);
  // A number left over from an earlier cut is not relinked without a chain count.
  setIntegerForNode(a, kFrameNum2Key, 1);
  setIntegerForNode(b, kFrameNum2Key, 2);
  // Finding no chain sets the remembered count to 0. The numbers 1 and 2 planted above would
  // otherwise pass for a cut chain.
  unlinkTextFrames(doc_, 1, 1);
  EXPECT_EQ(unlinkedChainCount(), 0);
  const std::uint64_t before = xt::docChangeCount(doc_);
  relinkTextFrames(doc_, 1, 1, 1);
  EXPECT_EQ(xt::nextLinkedBox(a), nullptr);
  EXPECT_EQ(xt::docChangeCount(doc_), before);
}

TEST_F(TextChainsTest, ChainLeavingTheSpreadsIsCutWholeAndRelinkedOnlyWithinAGroup) {
  xt::insertPages(doc_, 1, 1);
  boxid a = addBox(1);
  boxid b = addBox(2);
  ASSERT_EQ(xt::changeTextChain(a, b, xt::kChainLink), 0);
  unlinkTextFrames(doc_, 1, 1);
  // Although only spread 1 was to be cut, the chain is followed to its end, so b on spread 2 is
  // numbered and loses its link as well.
  EXPECT_EQ(integerForNode(b, kFrameNum2Key, 0), 2);
  EXPECT_EQ(xt::previousLinkedBox(b), nullptr);
  // Each spread is its own group: a alone on spread 1, b (number 2, no 1) on spread 2.
  relinkTextFrames(doc_, 1, 1, 2);
  EXPECT_EQ(xt::nextLinkedBox(a), nullptr);
  // The default of -1 proves that a 0 was really stored: the numbers are cleared even where no
  // partner was found.
  EXPECT_EQ(integerForNode(a, kFrameNum2Key, -1), 0);
  EXPECT_EQ(integerForNode(b, kFrameNum2Key, -1), 0);
}

}  // namespace
