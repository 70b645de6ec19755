#pragma once
// A project file as a person wrote it, kept from loading to saving so that
// saving changes only what changed. Inner header of platform/xt.
//
// Saving builds the writer's text of the project as always and merges it
// into the file's own text: elements are matched by what identifies them
// (output styles by name and kind, layouts and spreads by position, colours,
// style sheets, stories and boxes by id, slugs by code, a box's background
// and picture by name), and an element keeps its original bytes (comments,
// whitespace, attribute order and spelling, `20mm` for 56.6929 points) when
// what it means did not change. What it means is judged by the writer's
// own text: the writer's text of the project as the source reads (the
// baseline, made when saving by reading the kept text again) against its
// text now. A changed attribute gets the writer's
// text in place; a new element the writer's form at its neighbour's
// indentation; a gone element leaves with its content, the comments before
// it stay. A story, a paragraph style or a slug whose content changed gets
// the writer's content as a whole.

#include <string>
#include <vector>

#include "xt/Output.h"

namespace xt::detail {

// An output style as the host held it.
struct SourceStyle {
  std::u16string name;
  OutputKind kind = OutputKind::kPDF;
  std::string settings;  // XML text
};

// What a project keeps of the file it was read from or last saved as.
struct ProjectSource {
  std::string bytes;                // the file's text
  std::string path;                 // where it was, absolute
  std::vector<SourceStyle> styles;  // the host's output styles right after reading or saving it
};

// The text to save: `current` (the writer's text of the project now, its
// picture paths relative to targetFolder) merged into `bytes`, the source
// text, whose meaning `baseline` gives (the writer's text of the project as
// read from bytes, its picture paths relative to sourceFolder). Answers
// `current` unchanged when the source cannot be followed (its text does not
// parse, or does not hold what the baseline says).
std::string mergeWithSource(const std::string& bytes, const std::string& baseline,
                            const std::string& current, const std::string& sourceFolder,
                            const std::string& targetFolder);

}  // namespace xt::detail
