/*
 * Lists the files a layout or a run reads and checks an output path against them. One walk over
 * the boxes yields both the pictures placed in them and the columns that name pictures; those
 * columns are then looked up in each record. The check builds the whole list anew on each call, so
 * its cost grows with the number of records.
 */
#include "merge/RunInputs.h"

#include <sys/stat.h>

#include <set>

#include "base/AtomicFile.h"
#include "merge/BoxWalk.h"
#include "merge/FrameFill.h"
#include "merge/RunFailure.h"
#include "meta/Metadata.h"
#include "support/Paths.h"

namespace {

// The columns of the picture boxes that name files, and each box's own
// picture.
struct PictureColumns {
  // A set, so a column used by several boxes is looked up once per record.
  std::set<std::string> columns;
  std::vector<std::string> ownPictures;
};

PictureColumns pictureColumns(DocRef doc) {
  PictureColumns p;
  EnumRunBoxes(doc, [&](boxid& box) {
    if (xt::boxContentKind(box) != xt::kContentPicture) return true;
    // Taken before the tests below, so the picture of an unnumbered or OMR box counts as an input
    // too.
    if (std::string own = xt::picturePath(box); !own.empty()) p.ownPictures.push_back(own);
    if (frameNumberForFrame(box) <= 0 || isOMRFrame(box)) return true;
    const std::string column = colNameForFrame(box);
    if (!column.empty() && !isPictureCodeColumn(column)) p.columns.insert(column);
    return true;
  });
  return p;
}

// A record's path: absolute as it is, relative from the data file's folder.
std::string recordPath(std::string_view value, const std::string& dataFolder) {
  // With the data file /data/list.csv, img/a.png becomes /data/img/a.png, while /pics/a.png stays
  // as it is. Without a data folder a relative value stays relative.
  if (value.empty() || value.front() == '/' || dataFolder.empty()) return std::string(value);
  return stringByAppendingPathComponents(dataFolder, std::string(value));
}

void addRecordPictures(const PictureColumns& p, const std::vector<RowMapping>& rows,
                       const std::string& dataPath, std::vector<std::string>& out) {
  const std::string folder =
      dataPath.empty() ? std::string() : stringByDeletingLastPathComponent(dataPath);
  // Duplicates are kept: a picture named by ten records is listed ten times, which does not change
  // the result of a search for a match.
  for (const RowMapping& row : rows)
    for (const std::string& column : p.columns)
      if (std::optional<std::string_view> v = row.valueForKey(column); v && !v->empty())
        out.push_back(recordPath(*v, folder));
}

}  // namespace

std::vector<std::string> layoutInputFiles(DocRef doc, const MyTabData* data) {
  std::vector<std::string> inputs;
  DocRef d = doc;
  if (std::optional<std::string> project = pathForDoc(d)) inputs.push_back(*project);
  const PictureColumns p = pictureColumns(doc);
  inputs.insert(inputs.end(), p.ownPictures.begin(), p.ownPictures.end());
  if (data) {
    const std::string dataPath = data->path().value_or("");
    if (!dataPath.empty()) inputs.push_back(dataPath);
    addRecordPictures(p, data->rows(), dataPath, inputs);
  }
  return inputs;
}

std::vector<std::string> runInputFiles(const ActionData& ad) {
  std::vector<std::string> inputs;
  if (!ad.docPath.empty()) inputs.push_back(ad.docPath);
  if (!ad.dataPath.empty()) inputs.push_back(ad.dataPath);
  const PictureColumns p = pictureColumns(ad.docRef);
  inputs.insert(inputs.end(), p.ownPictures.begin(), p.ownPictures.end());
  addRecordPictures(p, ad.rows, ad.dataPath, inputs);
  // An empty entry stands for a page without a background and names no file.
  if (ad.bgPaths)
    for (const std::string& path : *ad.bgPaths)
      if (!path.empty()) inputs.push_back(path);
  if (!ad.keptStaticPDFPath.empty()) inputs.push_back(ad.keptStaticPDFPath);
  return inputs;
}

std::optional<std::string> inputNamedBy(const std::string& output,
                                        const std::vector<std::string>& inputs) {
  struct stat st {};
  // Any failure of stat, not just an absent file, ends here with no match.
  if (output.empty() || ::stat(output.c_str(), &st) != 0) return std::nullopt;
  for (const std::string& input : inputs)
    if (base::sameFile(output, input)) return input;
  return std::nullopt;
}

// Has to run before the output is written, since the exception only protects an input that is
// still intact.
void refuseOutputThatIsAnInput(const ActionData& ad, const std::string& output) {
  if (std::optional<std::string> input = inputNamedBy(output, runInputFiles(ad)))
    throw RunError(runFailureText(localizedFormat("outputIsInputErr", output, *input), output));
}
