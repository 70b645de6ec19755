#pragma once
// Which files named by data (a record's pictures, its background PDF) the
// process may read. Every file unless a command limits them: brevora serve
// shows what it reads to whoever holds its page, so it reads them only in
// the folders its page may name.
//
// Set once, before the work that reads such files starts; read from any
// thread after that. The refused callback runs on the thread that asked.

#include <functional>
#include <string>
#include <vector>

// From now on a file named by data is read only when, links resolved, it
// lies inside one of `folders`, or inside one of `ownFolders` and belongs
// to the process's user (the pictures the process makes itself in the
// temporary folder). Each folder is resolved here; folders that do not
// exist are left out. `refused` (when set) gets each path refused.
void limitDataFiles(const std::vector<std::string>& folders,
                    const std::vector<std::string>& ownFolders,
                    std::function<void(const std::string&)> refused);

// True when the file named by data may be read: always without a limit; a
// relative path is taken from the working folder. A refused path has been
// passed to the refused callback.
bool dataFileAllowed(const std::string& path);

// True when the resolved path lies inside (not at) one of the resolved
// folders.
bool pathInsideFolders(const std::string& resolvedPath, const std::vector<std::string>& folders);
