/*
 * Checks which folders are accepted for output, based on who owns them and who may write in them.
 * A missing folder is created, while one that belongs to another user, is reached through another
 * user's link or can be written by everyone is refused with a reason. An accepted folder is handed
 * on as an open descriptor, through which AtomicFile then creates its files. The cases with a
 * second user need root and are skipped otherwise.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/AtomicFile.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link is described itself and not its target. A path that cannot be read gives
// 0, because the struct starts out zeroed.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(OutputFolder, IsMadeWhenMissingAndTakesFilesThroughItsDescriptor) {
  TempDir dir;
  // With a fixed mask of 022 the mode of the new folder is predictable, 0777 without 022 being
  // 0755. The mask belongs to the process, so it is put back straight after the call.
  const mode_t mask = ::umask(022);
  OutputFolder folder = openOutputFolder(dir.file("project/Brevora"));
  ::umask(mask);
  ASSERT_TRUE(folder.ok()) << folder.why();
  EXPECT_EQ(modeOf(dir.file("project/Brevora")), 0755u);
  base::AtomicFile out;
  ASSERT_TRUE(out.openAt(folder.fd(), folder.path(), "Letter_1-20.pdf"));
  // The commit runs only after a successful write, so a partial file is not put in place.
  ASSERT_TRUE(out.write("%PDF") && out.commit());
  EXPECT_EQ(TempDir::read(dir.file("project/Brevora/Letter_1-20.pdf")), "%PDF");
  // An existing folder of the user's own is opened as it is.
  EXPECT_TRUE(openOutputFolder(dir.file("project/Brevora/")).ok());
  // A link of the user's own to a folder of the user's own is followed.
  fs::create_symlink(dir.file("project/Brevora"), dir.file("mine"));
  EXPECT_TRUE(openOutputFolder(dir.file("mine")).ok());
}

TEST(OutputFolder, WhatIsNoFolderIsNotMade) {
  TempDir dir;
  dir.write("Brevora", "a file where the folder goes");
  const OutputFolder file = openOutputFolder(dir.file("Brevora"));
  EXPECT_EQ(file.state(), OutputFolder::State::kNotMade);
  EXPECT_EQ(file.why(), dir.file("Brevora") + ": Not a directory");
  EXPECT_EQ(file.fd(), -1);
  fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  // The link exists but its target does not, which counts as not made rather than refused.
  EXPECT_EQ(openOutputFolder(dir.file("dangling")).state(), OutputFolder::State::kNotMade);
}

TEST(OutputFolder, AFolderOthersMayWriteIsRefused) {
  TempDir dir;
  fs::create_directories(dir.file("open"));
  ::chmod(dir.file("open").c_str(), 0777);
  const OutputFolder open = openOutputFolder(dir.file("open"));
  EXPECT_EQ(open.state(), OutputFolder::State::kRefused);
  // The reason names the path and the mode in octal, so the user can see what to change.
  EXPECT_EQ(open.why(), dir.file("open") + ": other users may write in it (mode 0777)");
  // Writable by the user's own group only: accepted.
  ::chmod(dir.file("open").c_str(), 0775);
  EXPECT_TRUE(openOutputFolder(dir.file("open")).ok());
}

// The planted folders of another user: as root, with the user nobody.
TEST(OutputFolder, AnotherUsersLinkOrFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "there is no user nobody";
  TempDir dir;
  fs::create_directories(dir.file("elsewhere"));
  // This file has the same name as the output, so following the link would put the output in its
  // place.
  const std::string secret = dir.write("elsewhere/Letter_1-20.pdf", "root's own");
  ::chmod(secret.c_str(), 0600);

  fs::create_directories(dir.file("a"));
  fs::create_symlink(dir.file("elsewhere"), dir.file("a/Brevora"));
  // lchown changes the owner of the link itself; chown would follow it and give away the target
  // folder.
  ASSERT_EQ(::lchown(dir.file("a/Brevora").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // The target belongs to the current user, so the owner of the link alone leads to the refusal.
  const OutputFolder link = openOutputFolder(dir.file("a/Brevora"));
  EXPECT_EQ(link.state(), OutputFolder::State::kRefused);
  EXPECT_EQ(link.why(), dir.file("a/Brevora") + ": a symbolic link of another user (uid " +
                            std::to_string(nobody->pw_uid) + ")");

  // The user's own link to another user's folder.
  fs::create_directories(dir.file("b"));
  fs::create_directories(dir.file("theirs"));
  ASSERT_EQ(::chown(dir.file("theirs").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  fs::create_symlink(dir.file("theirs"), dir.file("b/Brevora"));
  // Here the link is the user's own, so the owner of the target has to be checked as well.
  EXPECT_EQ(openOutputFolder(dir.file("b/Brevora")).state(), OutputFolder::State::kRefused);

  // Another user's 0777 folder, and another user's 0755 folder.
  fs::create_directories(dir.file("c/Brevora"));
  ASSERT_EQ(::chown(dir.file("c/Brevora").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // Mode 0755 keeps others from writing, but the owner still can. Both modes give the owner as the
  // reason, so ownership is tested before the mode.
  for (mode_t mode : {0777, 0755}) {
    ::chmod(dir.file("c/Brevora").c_str(), mode);
    const OutputFolder theirs = openOutputFolder(dir.file("c/Brevora"));
    EXPECT_EQ(theirs.state(), OutputFolder::State::kRefused) << mode;
    EXPECT_EQ(theirs.why(), dir.file("c/Brevora") + ": it belongs to another user (uid " +
                                std::to_string(nobody->pw_uid) + ")");
  }
  EXPECT_EQ(TempDir::read(secret), "root's own");
}

}  // namespace
