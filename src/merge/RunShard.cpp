// A run split into blocks of copies: the shard's block, its part's
// identity, and the join of the parts.

#include "merge/RunShard.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/AtomicFile.h"
#include "base/ThreadPool.h"
#include "base/WriteFaults.h"
#include "pdf/BVPDFDoc.h"
#include "pdf/PDFByteJoin.h"
#include "support/Files.h"
#include "support/Format.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Strings.h"

namespace {

// Keys of a part's information dictionary.
constexpr const char* kRunKey = "BrevoraRun";
constexpr const char* kShardKey = "BrevoraShard";
constexpr const char* kOversetKey = "BrevoraOverset";
constexpr const char* kMissingPageKey = "BrevoraMissingPage";
constexpr const char* kMissingPathKey = "BrevoraMissingPath";
constexpr const char* kMissingRecordKey = "BrevoraMissingRecord";

std::string stringForKey(const BVPDFDict& dict, const char* key) {
  auto obj = std::dynamic_pointer_cast<BVPDFString>(dict.objectForKeyedSubscript(key));
  return obj ? obj->data : std::string();
}

void setString(BVPDFDict& dict, const char* key, const std::string& value) {
  dict.setObject(value.empty() ? nullptr : BVPDFString::stringWithString(value), key);
}

// A 32-bit check sum of the file's bytes and its size; "-" when there is no file.
std::string fileDigest(const std::string& path) {
  if (path.empty()) return "-";
  std::optional<std::string> bytes = dataWithContentsOfFile(path);
  if (!bytes) return "-";
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes->data()), uInt(bytes->size()));
  return stringWithFormat("%08lx%zx", static_cast<unsigned long>(crc), bytes->size());
}

}  // namespace

CopyBlock copyBlockOfShard(std::int32_t copies, std::int32_t index, std::int32_t count) {
  if (count < 1 || index < 0 || index >= count || copies <= 0) return {};
  const std::int64_t first = std::int64_t(copies) * index / count;
  const std::int64_t end = std::int64_t(copies) * (index + 1) / count;
  return {std::int32_t(first), std::int32_t(end - first)};
}

void applyRunShard(ActionData& ad, const RunShard& shard) {
  const CopyBlock block = copyBlockOfShard(ad.copiesTotal, shard.index, shard.count);
  ad.runCopies = ad.copiesTotal;
  ad.copyOffset = block.first;
  ad.copiesTotal = block.count;
  ad.copies = block.count;
  if (ad.bgPaths) {
    // One path per output page of the whole run: the block's pages stay.
    const std::size_t pages = std::size_t(std::max(0, ad.numberOfPages));
    std::vector<std::string>& all = *ad.bgPaths;
    const std::size_t from = std::min(all.size(), pages * std::size_t(block.first));
    const std::size_t to = std::min(all.size(), from + pages * std::size_t(block.count));
    all = std::vector<std::string>(all.begin() + std::ptrdiff_t(from),
                                   all.begin() + std::ptrdiff_t(to));
  }
  if (!ad.staticPDFPath.empty()) {
    // Shards of one run may share the output folder: each static PDF is the
    // part's own, and goes once it lies under the part's pages.
    ad.staticPDFPath = stringByAppendingPathComponents(
        stringByDeletingLastPathComponent(shard.partPath),
        "." + lastPathComponent(shard.partPath, false) + ".static", "pdf");
    ad.deleteStaticPDF = true;
    ad.keptStaticPDFPath.clear();
  }
}

std::string runIdentity(const ActionData& ad, std::int32_t shardCount) {
  const std::int32_t copies = ad.runCopies > 0 ? ad.runCopies : ad.copiesTotal;
  std::string settings = stringWithFormat(
      "%d;%d;%d;%d%d%d%d;%d;%d;%@;%@;%d", ad.startNr, ad.offset, copies, int(ad.cutAndStaple),
      int(ad.rmvEmptyLines), int(ad.varDataOnly), int(ad.mergeData), ad.oversetAction > 0 ? 1 : 0,
      ad.missingImgAction > 0 ? 1 : 0, ad.pdfStyleName, ad.background, shardCount);
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(settings.data()), uInt(settings.size()));
  return stringWithFormat("%@-%@-%08lx", fileDigest(ad.docPath), fileDigest(ad.dataPath),
                          static_cast<unsigned long>(crc));
}

void setPartInfo(BVPDFDict& info, const PartInfo& part) {
  setString(info, kRunKey, part.run);
  setString(info, kShardKey, stringWithFormat("%d/%d", part.index, part.count));
  info.setObject(part.oversetPage > 0
                     ? BVPDFNumber::numberWith(BVBoxedNumber(int64_t(part.oversetPage)))
                     : nullptr,
                 kOversetKey);
  info.setObject(part.missingPage > 0
                     ? BVPDFNumber::numberWith(BVBoxedNumber(int64_t(part.missingPage)))
                     : nullptr,
                 kMissingPageKey);
  info.setObject(part.missingPage > 0
                     ? BVPDFNumber::numberWith(BVBoxedNumber(int64_t(part.missingRecord)))
                     : nullptr,
                 kMissingRecordKey);
  setString(info, kMissingPathKey, part.missingPage > 0 ? part.missingPath : std::string());
}

std::optional<PartInfo> partInfoOf(const BVPDFDict& info) {
  PartInfo part;
  part.run = stringForKey(info, kRunKey);
  const std::string shard = stringForKey(info, kShardKey);
  int index = -1, count = 0, used = 0;
  if (part.run.empty() || std::sscanf(shard.c_str(), "%d/%d%n", &index, &count, &used) != 2 ||
      used != int(shard.size()) || count < 1 || index < 0 || index >= count)
    return std::nullopt;
  part.index = index;
  part.count = count;
  part.oversetPage = std::int32_t(info.integerForKey(kOversetKey));
  part.missingPage = std::int32_t(info.integerForKey(kMissingPageKey));
  part.missingRecord = info.integerForKey(kMissingRecordKey);
  part.missingPath = stringForKey(info, kMissingPathKey);
  return part;
}

RunPartJoiner::RunPartJoiner(std::size_t count) : paths_(count), sources_(count), docs_(count) {}

RunPartJoiner::~RunPartJoiner() { loads_.wait(); }

void RunPartJoiner::load(std::size_t slot, const std::string& path) {
  if (slot >= paths_.size()) return;
  paths_[slot] = path;
  // The parts are read side by side, at most one per core at a time. A
  // part of the plain shape is only mapped and checked (it is joined at
  // the byte level); any other is loaded as a graph: each document is its
  // own graph and parser, and loading is mostly allocation, which threads
  // do apart.
  loads_.run([this, slot, path] {
    std::string why;
    sources_[slot] = PDFJoinSource::open(path, &why);
    if (!sources_[slot]) {
      if (pathIsFile(path)) MyLog("RunPartJoiner: %@ is loaded as a graph: %@", path, why);
      docs_[slot] = BVPDFDoc::pdfDocWithPath(path, BVPDFDoc::StreamLoad::kKeepFlate);
    }
  });
}

void RunPartJoiner::loadGraphs() {
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < paths_.size(); ++i)
    if (!docs_[i]) missing.push_back(i);
  base::forEachIndex(missing.size(), 0, [&](std::size_t k) {
    docs_[missing[k]] =
        BVPDFDoc::pdfDocWithPath(paths_[missing[k]], BVPDFDoc::StreamLoad::kKeepFlate);
  });
}

JoinResult joinRunParts(const std::vector<std::string>& parts, const std::string& outPath,
                        PartsAfterJoin after) {
  RunPartJoiner joiner(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) joiner.load(i, parts[i]);
  return joiner.join(outPath, after);
}

JoinResult RunPartJoiner::join(const std::string& outPath, PartsAfterJoin after,
                               const std::string& title) {
  loads_.wait();
  const std::vector<std::string>& parts = paths_;
  JoinResult result;
  if (parts.empty()) {
    result.error = "no parts to join";
    return result;
  }
  // The slot of each shard index.
  std::map<std::int32_t, std::pair<std::size_t, PartInfo>> byIndex;
  std::string run;
  std::int32_t count = 0;
  std::string firstPath;
  bool allPlain = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& path = parts[i];
    const BVPDFDict* info = nullptr;
    if (sources_[i]) {
      info = sources_[i]->info().get();
    } else {
      allPlain = false;
      const BVPDFDoc* doc = docs_[i].get();
      if (doc && doc->openError() == pdfparser::PdfOpenError::None && doc->catalog())
        info = doc->info().get();
    }
    if (!info || !pathIsFile(path)) {
      result.error = path + ": not a readable PDF file";
      return result;
    }
    std::optional<PartInfo> part = partInfoOf(*info);
    if (!part) {
      result.error = path + ": not a part of a run (made by 'brevora run --shard I/N')";
      return result;
    }
    if (run.empty()) {
      run = part->run;
      count = part->count;
      firstPath = path;
    } else if (part->run != run || part->count != count) {
      result.error = path + ": a part of another run than " + firstPath;
      return result;
    }
    if (byIndex.count(part->index)) {
      result.error = stringWithFormat("%@: shard %d/%d is given twice", path, part->index, count);
      return result;
    }
    byIndex.emplace(part->index, std::make_pair(i, *part));
  }
  for (std::int32_t i = 0; i < count; ++i)
    if (!byIndex.count(i)) {
      result.error =
          stringWithFormat("shard %d/%d is missing (shards are counted from 0)", i, count);
      return result;
    }
  for (const auto& [index, entry] : byIndex) {
    const PartInfo& part = entry.second;
    // The first report by output page: parts come in page order.
    if (result.oversetPage == 0 && part.oversetPage > 0) result.oversetPage = part.oversetPage;
    if (result.missingPage == 0 && part.missingPage > 0) {
      result.missingPage = part.missingPage;
      result.missingRecord = part.missingRecord;
      result.missingPath = part.missingPath;
    }
  }
  auto editInfo = [&](BVPDFDict& info) {
    for (const char* key :
         {kRunKey, kShardKey, kOversetKey, kMissingPageKey, kMissingRecordKey, kMissingPathKey})
      info.setObject(nullptr, key);
    info.setTitle(title.empty() ? lastPathComponent(outPath, false) : title);
  };

  if (allPlain) {
    std::vector<const PDFJoinSource*> sources;
    for (const auto& [index, entry] : byIndex) sources.push_back(sources_[entry.first].get());
    std::string why;
    const ByteJoin joined = joinPagesAtByteLevel(sources, outPath, editInfo, &result.pages, &why);
    if (joined == ByteJoin::kWritten) {
      sources_.clear();
      return result;
    }
    if (joined == ByteJoin::kFailed) {
      MyLog("RunPartJoiner: %@", why);
      // A failed write says "outPath: reason"; any other failure names its part.
      if (why.rfind(outPath + ": ", 0) == 0) result.reason = why.substr(outPath.size() + 2);
      result.error = outPath + ": could not be written" +
                     (result.reason.empty() ? std::string() : " (" + result.reason + ")");
      return result;
    }
    MyLog("RunPartJoiner: the parts are joined as graphs: %@", why);
  }
  sources_.clear();
  loadGraphs();

  // Every part stays loaded until the result is written: the joined
  // document holds their pages.
  std::vector<std::unique_ptr<BVPDFDoc>> docs;
  for (const auto& [index, entry] : byIndex) docs.push_back(std::move(docs_[entry.first]));
  for (std::size_t i = 0; i < docs.size(); ++i)
    if (!docs[i] || !docs[i]->info() || !docs[i]->catalog()) {
      result.error = parts[byIndex.at(std::int32_t(i)).first] + ": not a readable PDF file";
      return result;
    }
  BVPDFDoc& joined = *docs.front();
  for (std::size_t i = 1; i < docs.size(); ++i) joined.appendPagesOf(*docs[i]);
  editInfo(*joined.info());
  const std::string bytes = joined.pdfData();
  int error = 0;
  if (bytes.empty() || !base::writeFileAtomically(outPath, bytes, &error)) {
    result.reason = error ? base::reasonText(error) : std::string();
    result.error = outPath + ": could not be written" +
                   (result.reason.empty() ? std::string() : " (" + result.reason + ")");
    return result;
  }
  result.pages = joined.numberOfPages();
  if (after == PartsAfterJoin::kKeepToExit) {
    // Every loader thread has been joined above, and each document's own
    // freeing thread is joined here: nothing runs on the graphs any more.
    // Held from a process-wide list that is never destroyed, they are
    // reachable until the process ends.
    static auto* const kept = new std::vector<std::unique_ptr<BVPDFDoc>>();
    for (auto& doc : docs)
      if (doc) {
        doc->finishBackgroundWork();
        kept->push_back(std::move(doc));
      }
    return result;
  }
  // The documents go side by side, each freeing its own graph on a thread:
  // the joined one first lets go of the pages it took.
  joined.releaseJoinedPages();
  base::forEachIndex(docs.size(), 0, [&](std::size_t i) { docs[i].reset(); });
  return result;
}
