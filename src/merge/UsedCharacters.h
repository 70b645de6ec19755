#pragma once
// The used-characters page of a PDF run. Before the variable-data export the
// run appends one page holding a text box with every UTF-16 unit the data can
// bring into the merge texts (every value of every record and column, the
// seven Latin ligatures U+FB00..U+FB06, every rule's values, the fill
// characters of the texts' tab leaders), once for every
// font and type style the merge texts and the rules' style sheets use, at
// 6 points. So the exported PDF is made from a document in which every
// character of every record already occurs in every font and style; the run
// drops the page from the PDF and from the document afterwards.
//
// May call: the host adapter, the host's page, box, story, attribute and
// style sheet requests, the metadata store. No messages. Main thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "merge/ActionData.h"

// Appends the page after the document's last page (always) and answers the
// text box on it, or none when the host created no box (the page then stays
// empty). Reads ad.docRef, ad.rows and ad.rules.
boxid addPageWithUsedCharacters(ActionData& ad);

// The pieces, for tests and the run.
// Every unit from U+0020 up that the rows and the rules' first strings hold,
// with U+FB00..U+FB06 and the leader fill characters of the tab stops of the
// numbered text boxes' paragraphs, in ascending order, once each.
std::u16string usedCharacters(const ActionData& ad);
// (font, type style) of every formatting run of the stories of the
// document's numbered text boxes (once per numbered box: a chain's runs come
// once for each of its numbered boxes), then of the style sheet each rule
// result names, in the order found; duplicates kept.
std::vector<std::pair<std::int16_t, std::int16_t>> usedStylePairs(const ActionData& ad);
