#include "PreviewRecord.h"

#include <vector>

#include "LayoutData.h"
#include "merge/BoxWalk.h"
#include "merge/Run.h"
#include "merge/StoryMerge.h"
#include "rules/Rule.h"

namespace app {

bool fillLayoutForRecord(HostSession& session, long long record,
                         const std::optional<std::string>& dataFile) {
  const std::string path = dataFile ? absolutePath(*dataFile) : storedDataPath(session);
  if (path.empty()) {
    session.error("the layout has no data file; give --data FILE");
    return false;
  }
  std::unique_ptr<MyTabData> tabData = readDataFile(session, path);
  if (!tabData) return false;
  if (record > tabData->numberOfRows()) {
    session.error("no record " + std::to_string(record) + " (the data has " +
                  std::to_string(tabData->numberOfRows()) + ")");
    return false;
  }
  DocRef doc = session.doc();
  ActionData ad;
  setupActionData(ad, doc, *tabData);
  if (ad.maxFrameNumber <= 0) {
    session.error("no box of the layout has a frame number");
    return false;
  }
  // The settings the run dialog opens with: all records from the first,
  // the stored cut-and-stack order.
  ad.startNr = 1;
  ad.offset = ad.cutAndStaple ? 1 : ad.maxFrameNumber;
  const std::int32_t step = ad.cutAndStaple ? ad.maxFrameNumber : ad.offset;
  ad.copiesTotal = (ad.numberOfRows + step - 1) / step;
  ad.copies = ad.copiesTotal;
  ad.rules = setupTextModel(doc, *tabData, rulesForDoc(doc));
  const std::optional<std::int32_t> copy = copyShowingRecord(ad, record - 1);
  if (!copy) {
    session.error("no copy of the run shows record " + std::to_string(record));
    return false;
  }
  {
    DataFolderScope folder(path);
    fillDocumentForCopy(ad, *copy);
  }
  std::vector<boxid> hidden;
  EnumRunBoxes(doc, [&](boxid& box) {
    if (xt::boxSuppressPrint(box)) hidden.push_back(box);
    return true;
  });
  for (boxid box : hidden) xt::deleteBox(box);
  return true;
}

}  // namespace app
