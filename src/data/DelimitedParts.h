#pragma once
// Reading delimited text in parts on several threads (DelimitedText.cpp),
// reachable directly so that tests and the fuzz target can compare it with
// the one-pass read on small texts. Internal to src/data.

#include <cstddef>
#include <string>

class MyTabData;

// setupWithString's read, cut into `parts` parts done by `threads` threads,
// when every cut can be proven to fall on a line start of the one-pass read
// (the table is then the same). False when it cannot, or the text is not
// valid UTF-8: the table's rows and keys are then untouched and the text
// is not read.
bool setupWithStringInParts(MyTabData& table, std::string text, std::size_t parts,
                            std::size_t threads);
