#pragma once
// Changes to a PDF file written as an update appended to it: the file's
// bytes stay as they are, and new versions of the changed objects, a
// cross-reference section for them and a trailer pointing back to the
// previous section (/Prev) follow. Costs a few reads and writes where
// loading and writing the whole object graph costs seconds for a large
// file.
//
// May call: the byte-level reader (PDFFileReader.h), the object model, the
// C library.

#include <functional>
#include <string>

#include "pdf/BVPDFObj.h"

enum class AppendedUpdate {
  kWritten,   // the update is appended and the file is at its new path
  kNotPlain,  // the file is not of the shape handled: nothing was changed
  kFailed,    // the update could not be written (why says so)
};

// Drops the last page of the file at path and edits its information
// dictionary (editInfo gets its entries as PDFFileReader::scalarDict makes
// them; the dictionary is written with the object model's writer), as an
// update appended to the file, which is then renamed onto outPath (in the
// same folder; the rename and the appended bytes made durable).
//
// The plain shape: a file PDFFileReader reads, an indirect /Info and
// /Root, a catalog of /Type and /Pages alone, a page tree flat under the
// root (every kid a reference to a /Page whose /Parent is the root, /Count
// the number of kids, no /Parent of its own), two pages or more, and
// nothing at outPath but a regular file. Else kNotPlain (why tells which
// part differs) and the file is left untouched.
//
// On kFailed the file is cut back to its old length as far as that goes;
// outPath is not touched. The caller removes the file.
AppendedUpdate appendLastPageDrop(const std::string& path, const std::string& outPath,
                                  const std::function<void(BVPDFDict& info)>& editInfo,
                                  std::string* why = nullptr);
