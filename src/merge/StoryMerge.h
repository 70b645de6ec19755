#pragma once
// The story merge driver: prepares every merge (setupTextModel fills the
// merge tables of MyTextModel.h), merges a list into the current text box
// (processCurrentTextFrame), answers what the user has selected, puts data
// columns into the document (insertPlaceholder, setPlaceholder) and manages
// detached stories and the overset test.
//
// Uses the text model, the data sources, the rules and their script
// evaluation, the metadata of boxes, the host adapter and the host's text,
// box and style sheet requests. Nothing here shows a message: a missing
// story, box, collection or selection makes an operation do nothing or
// answer none, false or an empty list. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "data/MyTabData.h"
#include "merge/MyTextModel.h"
#include "rules/Rule.h"
#include "rules/RuleReport.h"
#include "xt/XT.h"

// The text selection of the current box.
struct TextSelection {
  xt::boxid box = nullptr;       // the current box when it is a text box; none otherwise
  xt::StoryRef story = nullptr;  // the box's story (shared by its chain); none without box
  std::int32_t selStart = 0;     // first selection offset, as the host reports it
  std::int32_t selEnd = 0;       // second offset; placeholders are inserted here
};

// Fills the three merge tables for a merge in `doc` over `tabData`:
// sStyleSheets = the document's style sheets, sCharStyleIds = their names
// and ids (a later sheet of the same name wins), sRuleResults = every
// rule's value for every record, computed here once (a later rule of the
// same name wins; a script error is logged and the record gets one empty
// string; a rule that runs past its time limit kMaxRuleOverruns times is not
// evaluated for the records left). Answers the new sRuleResults. When report
// is given it gets the rules that failed (RuleReport.h) for the caller to
// show; nothing is shown here.
std::shared_ptr<const RuleResults> setupTextModel(xt::DocRef doc, const MyTabData& tabData,
                                                  const std::vector<Rule>& rules,
                                                  RuleReport* report = nullptr);

// The list merge: the current text box's text becomes the template, filled
// once per record (empty paragraphs removed), each copy ending in one
// return, written back into the box (or its chain) in record order; boxes
// anchored in the text are filled record by record from their column and
// lose their metadata. One step for the host's undo. Nothing happens
// without a current text box.
void processCurrentTextFrame(xt::DocRef& doc, const MyTabData& tabData);

// The host's current box, or none.
xt::boxid selectedFrame();
// The selected boxes as boxed references (xt::boxHandleNumber): empty
// without a current box; the members when the current box stands for
// several (a group, a multiple selection); else the current box alone.
std::vector<std::uint64_t> selectedFrames();
// A boxed reference back to the box.
xt::boxid frameWithNumber(std::uint64_t number);
// The current box's story and selection when it is a text box; all none or
// 0 otherwise.
TextSelection selectedText();

// Inserts "<<key>>" (with a space before ">>" when withSpace) at selEnd of
// the selection's story and puts the caret after it. A selected box
// without a frame number gets frame number 1 and the front document is
// redrawn.
void insertPlaceholder(const TextSelection& selection, std::string_view key, bool withSpace);
// Tags the selected picture boxes (and, for keys starting with "BG", the
// selected boxes without content) with the column, giving untagged ones
// frame number 1. Text boxes are left alone. Redraws after each box.
void setPlaceholder(xt::DocRef& doc, std::string_view key);

// True when the box's text does not fit: the host lays out no line for it,
// or its last line record is marked as not placed. False for none.
bool isOverset(xt::boxid box);

// A new, empty detached story in the document's (or the given) story
// collection; none without a collection. The caller disposes of it with
// deleteStory.
xt::StoryRef createStory(xt::DocRef& doc);
xt::StoryRef createStory(xt::StoryCollectionRef collection);
void deleteStory(xt::StoryRef story);
// Replaces the whole text of destination by the whole text of source, with
// its attributes (and copies of boxes anchored in it).
void copyStory(xt::StoryRef source, xt::StoryRef destination);
