#pragma once
// What the output of a layout will lack, said before or after a command
// writes it: text that does not fit its boxes and pictures that cannot be
// drawn. The host draws such boxes as far as it can and goes on; a person
// at the screen would see the overset mark and the missing picture, so the
// program says so on standard error.

#include <cstdint>
#include <string_view>

#include "host/Adapter.h"

namespace app {

// Prints one line per problem to standard error:
//   "brevora COMMAND: warning: box #ID on page P: text overset"
//   "brevora COMMAND: warning: box #ID on page P: picture PATH is missing"
//   "brevora COMMAND: warning: box #ID on page P: picture PATH cannot be decoded (why)"
// Text counts at the last box of its chain (text left over), pictures at
// their box; boxes anchored in text and group members are looked at too.
// With `printingOnly` boxes that suppress printout are passed over; with a
// page above 0 only the boxes on that page are looked at. Answers the number
// of lines printed.
int reportOutputProblems(std::string_view command, DocRef doc, bool printingOnly,
                         std::int16_t page = 0);

}  // namespace app
