/*
 * Checks path handling that works on text alone, such as extensions, joining and old colon paths,
 * and then the functions that ask the file system or the environment. The later tests change
 * environment variables of the whole process. The bundle must be reset after its variable changes,
 * or it could go on using an earlier folder.
 */
#include "support/Paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "TempDir.h"

TEST(PathEndsWith, ComparesTheExtensionIgnoringCase) {
  // A name without a dot is compared as a whole, so "csv" matches itself. A name ending in a dot
  // has an empty extension, which matches "".
  struct Case {
    const char* path;
    const char* ext;
    bool expected;
  } cases[] = {
      {"/a/data.CSV", "csv", true},
      {"/a/data.csv", "txt", false},
      {"/a/csv", "csv", true},        // no ".": the whole name
      {"/a.csv/data", "csv", false},  // only the last component counts
      {"data.tar.gz", "gz", true},
      {"data.", "", true},
      {"", "csv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pathEndsWith(c.path, c.ext), c.expected);
  }
}

TEST(PathComponents, AppendReplaceDelete) {
  EXPECT_EQ(stringByAppendingPathComponents("/a", "b", "pdf"), "/a/b.pdf");
  EXPECT_EQ(stringByAppendingPathComponents("/a/", "b"), "/a/b");
  EXPECT_EQ(stringByAppendingPathComponents("/a", ""), "/a");
  // An empty component adds nothing, and its extension is dropped with it; otherwise the result
  // would be "/a/.pdf" or "/a.pdf".
  EXPECT_EQ(stringByAppendingPathComponents("/a", "", "pdf"), "/a");
  EXPECT_EQ(stringByAppendingPathComponents("/", "tmp"), "/tmp");
  EXPECT_EQ(stringByReplacingPathExtension("/a/b.qxp", "pdf"), "/a/b.pdf");
  // The dot in a folder name is no extension, so the new one is appended and "/a.d" stays whole.
  EXPECT_EQ(stringByReplacingPathExtension("/a.d/b", "pdf"), "/a.d/b.pdf");
  EXPECT_EQ(stringByReplacingPathExtension("/a/b.txt", ""), "/a/b");
  // A leading dot belongs to the name, so ".profile" has no extension to replace.
  EXPECT_EQ(stringByReplacingPathExtension("/a/.profile", "x"), "/a/.profile.x");
  EXPECT_EQ(stringByDeletingLastPathComponent("/a/b"), "/a");
  EXPECT_EQ(stringByDeletingLastPathComponent("/b"), "/");
  // A bare name has no parent and gives an empty string, while an item in the root gives "/".
  EXPECT_EQ(stringByDeletingLastPathComponent("b"), "");
  EXPECT_EQ(pathExtension("/x/y.Tar.GZ"), "GZ");
  EXPECT_EQ(pathExtension("/x.d/y"), "");
}

TEST(PathWithHFS, ConvertsColonPaths) {
  // The first part is the volume name and is dropped; the colons after it become slashes.
  EXPECT_EQ(pathWithHFS("Macintosh HD:Users:me:Letter.qxp"), "/Users/me/Letter.qxp");
  // The two separators trade places: a slash inside a name becomes a colon, so "a/b" turns into
  // "a:b".
  EXPECT_EQ(pathWithHFS("Disk:a/b:c"), "/a:b/c");
  EXPECT_EQ(pathWithHFS("Disk:Folder:"), "/Folder");
  EXPECT_EQ(pathWithHFS("/already/posix"), "/already/posix");
  // Text without a colon is not taken for a colon path and comes back unchanged.
  EXPECT_EQ(pathWithHFS("x"), "x");
  EXPECT_EQ(pathWithHFS(""), "");
}

TEST(PathTests, ExistenceFileAndFolder) {
  TempDir dir;
  std::string file = dir.write("f.txt", "x");
  EXPECT_TRUE(pathExists(file));
  EXPECT_TRUE(pathIsFile(file));
  EXPECT_FALSE(pathIsFolder(file));
  EXPECT_TRUE(pathIsFolder(dir.path()));
  EXPECT_FALSE(pathIsFile(dir.path()));
  EXPECT_FALSE(pathExists(dir.file("none")));
  EXPECT_FALSE(pathIsFolder(""));
  EXPECT_FALSE(pathExists(""));
}

TEST(ResolvePath, FollowsLinksOnly) {
  TempDir dir;
  std::string target = dir.write("target.csv", "a");
  std::filesystem::create_symlink(target, dir.file("alias"));
  // The expected value is canonical because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(resolvePath(dir.file("alias")), std::filesystem::canonical(target).string());
  // A path that is no link is returned as given, and so is a missing one.
  EXPECT_EQ(resolvePath(target), target);
  EXPECT_EQ(resolvePath(dir.file("missing")), dir.file("missing"));
}

TEST(UserPlaces, FromTheEnvironmentWithDefaults) {
  std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::setenv("TMPDIR", "/some/tmp/", 1);
  // The trailing slash is removed, so that callers can append "/" and a name.
  EXPECT_EQ(temporaryFolder(), "/some/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temporaryFolder(), "/tmp");
  ::setenv("XDG_DOCUMENTS_DIR", "/docs", 1);
  EXPECT_EQ(documentsFolder(), "/docs");
  ::unsetenv("XDG_DOCUMENTS_DIR");
  // An unset variable falls back to a folder below the home folder, and the same holds for the
  // settings folder.
  EXPECT_EQ(documentsFolder(), homeFolder() + "/Documents");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(configFolder(), "/cfg");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(configFolder(), homeFolder() + "/.config");
}

TEST(Bundle, FindsResourcesFromTheEnvironment) {
  TempDir dir;
  dir.write("MyStrings_E.xml", "<MyStrings/>");
  dir.write("Bvra.png", "png");
  // Saved because the resources set for the test run are needed by later tests in the same
  // process.
  std::string saved = ::getenv("BREVORA_RESOURCES") ? ::getenv("BREVORA_RESOURCES") : "";
  ::setenv("BREVORA_RESOURCES", dir.path().c_str(), 1);
  gBundle.reset();
  EXPECT_EQ(gBundle.resourcePath(), dir.path());
  EXPECT_EQ(pathForResource("MyStrings_E", "xml"), dir.file("MyStrings_E.xml"));
  EXPECT_EQ(pathForResource("Bvra", "png"), dir.file("Bvra.png"));
  EXPECT_EQ(pathForResource("Missing", "xml"), std::nullopt);
  EXPECT_EQ(pathForResource("../etc/passwd", ""), std::nullopt);  // never outside the bundle
  // An empty name finds nothing, even though the folder itself exists.
  EXPECT_EQ(pathForResource("", "xml"), std::nullopt);
  if (saved.empty())
    ::unsetenv("BREVORA_RESOURCES");
  else
    ::setenv("BREVORA_RESOURCES", saved.c_str(), 1);
  // Resets once more, so the bundle does not keep pointing at the temporary folder, which is about
  // to be deleted.
  gBundle.reset();
}

TEST(Bundle, ShippedResourcesAreFound) {
  // The test harness points BREVORA_RESOURCES at the source tree's resources.
  gBundle.reset();
  EXPECT_TRUE(pathForResource("MyStrings_E", "xml").has_value());
  EXPECT_TRUE(pathForResource("MyStrings_D", "xml").has_value());
  EXPECT_TRUE(pathForResource("MyStrings_F", "xml").has_value());
}
