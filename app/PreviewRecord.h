#pragma once
// brevora preview --record N: the layout filled for the copy of a run that
// shows record N, as the PDF export fills it before that copy's first page,
// with the boxes that do not print taken away, so the page is drawn as it
// prints.

#include <optional>
#include <string>

#include "HostSession.h"

namespace app {

// Fills the session's layout (which is then discarded, never saved) from
// the data file (the given one, else the layout's own) with the run
// settings the run dialog opens with. False after a message.
bool fillLayoutForRecord(HostSession& session, long long record,
                         const std::optional<std::string>& dataFile);

}  // namespace app
