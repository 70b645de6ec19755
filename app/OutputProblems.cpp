/*
 * Finds the boxes whose content will not come out whole and prints a warning for each. allBoxes
 * flattens the layout into a list, and reportOutputProblems filters it by printout and page, then
 * asks the host about each box's text or picture. Other kinds of content give no warning.
 */
#include "OutputProblems.h"

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "Args.h"
#include "merge/StoryMerge.h"

namespace app {

namespace {

// The boxes of the host's walk with those anchored in their text and the
// members of groups, each once.
std::vector<boxid> allBoxes(DocRef doc) {
  std::vector<boxid> out;
  std::unordered_set<boxid> seen;
  // An explicit stack follows nesting to any depth, such as a group anchored in the text of a
  // group's member.
  std::vector<boxid> stack;
  EnumBoxes(doc, [&](boxid& box) {
    stack.push_back(box);
    while (!stack.empty()) {
      boxid b = stack.back();
      stack.pop_back();
      // The host's walk may also meet a box that was reached through its parent; `seen` keeps it
      // from being reported twice and would end a cycle.
      if (!b || !seen.insert(b).second) continue;
      out.push_back(b);
      for (boxid a : xt::anchoredBoxes(b)) stack.push_back(a);
      if (xt::boxContentKind(b) == xt::kContentGroup)
        for (boxid m : xt::boxGroupMembers(b)) stack.push_back(m);
    }
    return true;
  });
  return out;
}

}  // namespace

int reportOutputProblems(std::string_view command, DocRef doc, bool printingOnly,
                         std::int16_t page) {
  int lines = 0;
  const std::string name(command);
  for (boxid box : allBoxes(doc)) {
    if (printingOnly && !getPrintingForFrame(box)) continue;
    if (page > 0 && pageNumForBox(box) != page) continue;
    std::string problem;
    const std::int16_t kind = xt::boxContentKind(box);
    if (kind == xt::kContentText) {
      // Text that overflows this box runs on into the next one, so only the last box can tell
      // whether some is left over.
      if (xt::nextLinkedBox(box)) continue;  // the chain's end decides
      xt::StoryRef story = xt::storyOfBox(box);
      if (story && xt::getStoryLen(story) > 0 && isOverset(box)) problem = "text overset";
    } else if (kind == xt::kContentPicture) {
      xt::PictureInfo info;
      const xt::HostErr err = xt::boxPictureInfo(box, info);
      const std::string path = displayPath(xt::picturePath(box));
      // Just these two answers become warnings; with another error the problem stays empty and the
      // box is passed over.
      if (err == xt::kErrFileNotFound)
        problem = "picture " + path + " is missing";
      else if (err == xt::kErrBadFile)
        problem = "picture " + path + " cannot be decoded" +
                  (info.problem.empty() ? "" : " (" + info.problem + ")");
    }
    if (problem.empty()) continue;
    std::fprintf(stderr, "brevora %s: warning: box #%d on page %d: %s\n", name.c_str(),
                 static_cast<int>(xt::boxLocalId(box)), static_cast<int>(pageNumForBox(box)),
                 problem.c_str());
    ++lines;
  }
  return lines;
}

}  // namespace app
