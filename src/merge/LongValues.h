#pragma once
// Values too long to merge. The host holds at most kMaxStoryChars UTF-16
// units of text per layout and refuses text past that: a merge leaves such a
// value out of its box (and the run warns, "valueLeftOutWarn"). This finds
// them before a run, for `check`.
//
// May call: the data model and the host's text requests. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "data/RowMapping.h"
#include "host/Adapter.h"

// One value a merge cannot place.
struct LongValue {
  std::int64_t record = 0;  // 0-based index into the rows
  std::string column;
  std::int64_t units = 0;  // its length in UTF-16 units
};

// The room the layout's text leaves: kMaxStoryChars less the UTF-16 units
// its stories hold now; 0 for no layout. A run needs some of it besides the
// values (a PDF run keeps two copies of each merge text, and adds the
// used-characters page), so values within the room can still be left out;
// the run says which.
std::int64_t textRoomForDoc(DocRef doc);

// The values of the rows under the keys that are longer than room UTF-16
// units, in record order and, within a record, in the order of keys. Time
// linear in the rows' size: only values longer than room bytes are measured
// (a UTF-8 text has no more UTF-16 units than bytes).
std::vector<LongValue> valuesTooLongToMerge(const std::vector<RowMapping>& rows,
                                            const std::vector<std::string>& keys,
                                            std::int64_t room);
