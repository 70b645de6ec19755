#pragma once
// Project files on disk: XML, described in docs/project-format.md.
//
// Loading checks the whole file before anything opens: unknown elements or
// attributes, numbers that do not parse or lie out of range, missing or
// duplicate ids, chains that loop or name no box, anchors outside their
// story, DOCTYPE declarations (refused outright, so no entity can expand),
// truncated files and the size limits below. A refused file names the line,
// column and what is wrong, and leaves nothing open.
//
// Text that is not valid UTF-8 is refused at its first bad byte, and so is a
// character reference to a surrogate or beyond U+10FFFF.
//
// Saving goes through base::AtomicFile: the text goes to a temporary file in
// the target's folder (after symbolic links), is flushed to disk and renamed
// over the target, keeping its permission bits; a read-only file is refused;
// a failure leaves the old file as it was and removes the temporary file.

#include <string>

#include "xt/Types.h"

namespace xt {

// Limits of a project file.
constexpr std::size_t kMaxProjectFileBytes = 512u << 20;
constexpr std::int32_t kMaxLayouts = 64;
constexpr std::int32_t kMaxPages = 10000;         // per layout
constexpr double kMaxPagePoints = 16000;          // page width and height, points
constexpr std::int32_t kMaxBoxes = 500000;        // per layout, and per file
constexpr std::int32_t kMaxStoryChars = 1 << 24;  // UTF-16 units of text per layout
constexpr std::size_t kMaxSlugBytes = 16u << 20;  // per block
constexpr int kMaxGroupDepth = 32;
// The deepest nesting of elements in a file (<project> is level 1), output
// style settings included: saving indents every level, and a deeper tree is
// no project.
constexpr int kMaxElementDepth = 256;

// Reads a project file into a new open project (not yet front; openProjectFile
// does that). Answers its reference, or -1 with error set to
// "path:line:column: what is wrong".
ProjectRef loadProjectFile(const std::string& path, std::string& error);
// The same from bytes in memory (name is used in messages and as the
// project's name); the project has no file.
ProjectRef loadProjectText(const std::string& bytes, const std::string& name, std::string& error);
// The project as the XML text of a project file (as it would be saved to its file).
std::string projectToText(ProjectRef project);
// What a written file is to the project: a copy, or the file it now is
// (Save, Save As), which later saves follow.
enum class SavedFile { kCopy, kProjectFile };
// Writes the project's text to path atomically; 0 or kErrIO with error set.
// A project read from a file is written back as that file was written:
// comments, order, spelling and layout of what did not change stay (see
// "Saving" in docs/project-format.md).
HostErr writeProjectFile(ProjectRef project, const std::string& path, std::string& error,
                         SavedFile saved = SavedFile::kCopy);

}  // namespace xt
