#pragma once
// The files a run reads, so that no output of a command replaces one of
// them: the project, the data file, the pictures the layout's picture boxes
// show, the pictures and background PDFs the records name, the static PDF.
// A record's relative picture path counts from the data file's folder, as
// the run finds it.
//
// May call: the metadata store, the frame filling's column rule, the box
// walk, the host adapter, the support library. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "data/MyTabData.h"
#include "merge/ActionData.h"

// Every file a run of the layout with the data reads (data may be null):
// the project, the data file, each picture box's own picture and, for each
// record, the file its picture columns name (QR and barcode columns, whose
// pictures are made, name none). Paths as they are found, absolute.
std::vector<std::string> layoutInputFiles(DocRef doc, const MyTabData* data);

// The same for a run's record: the project and data file of ad, the
// picture files of ad.rows, the per-page background PDFs and the static PDF.
std::vector<std::string> runInputFiles(const ActionData& ad);

// The input that output names (the same file, links followed), or none.
// An output that does not exist yet names none.
std::optional<std::string> inputNamedBy(const std::string& output,
                                        const std::vector<std::string>& inputs);

// Throws a RunError ("outputIsInputErr") when output names one of the
// run's inputs (runInputFiles).
void refuseOutputThatIsAnInput(const ActionData& ad, const std::string& output);
