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
// own text: the writer's text of the project as it was loaded (the
// baseline) against its text now. A changed attribute gets the writer's
// text in place; a new element the writer's form at its neighbour's
// indentation; a gone element leaves with its content, the comments before
// it stay. A story, a paragraph style or a slug whose content changed gets
// the writer's content as a whole.

#include <string>

namespace xt::detail {

struct ProjectSource {
  std::string bytes;     // the file's text
  std::string baseline;  // the writer's text of the project as loaded from bytes
  std::string folder;    // the folder the baseline's picture paths are relative to
};

// The text to save: `current` (the writer's text of the project now, its
// picture paths relative to targetFolder) merged into the source. Answers
// `current` unchanged when the source cannot be followed (its text does not
// parse, or does not hold what the baseline says).
std::string mergeWithSource(const ProjectSource& source, const std::string& current,
                            const std::string& targetFolder);

}  // namespace xt::detail
