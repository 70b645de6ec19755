#include "support/Prefs.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>

#include "TempDir.h"
#include "support/Paths.h"

namespace {

// A config folder and a resources folder of the test's own.
struct PrefsPlaces {
  TempDir dir;
  std::string savedConfig, savedResources;
  bool hadConfig = false, hadResources = false;
  PrefsPlaces() {
    if (const char* c = ::getenv("XDG_CONFIG_HOME")) hadConfig = true, savedConfig = c;
    if (const char* r = ::getenv("BREVORA_RESOURCES")) hadResources = true, savedResources = r;
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ::setenv("BREVORA_RESOURCES", dir.file("resources").c_str(), 1);
    gBundle.reset();
  }
  ~PrefsPlaces() {
    if (hadConfig)
      ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    if (hadResources)
      ::setenv("BREVORA_RESOURCES", savedResources.c_str(), 1);
    else
      ::unsetenv("BREVORA_RESOURCES");
    gBundle.reset();
  }
  std::string prefsFile() const { return dir.file("config/Halvane/Quark/Brevora.plist"); }
};

constexpr const char* kStored = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>x</key><integer>7</integer>
  <key>neg</key><integer>-3</integer>
  <key>ratio</key><real>0.5</real>
  <key>flag</key><true/>
  <key>blob</key><data>AAE=</data>
  <key>pos</key><string>{120, 80}</string>
  <key>outer</key><dict><key>inner</key><string>deep</string></dict>
</dict>
</plist>
)";

TEST(CPrefs, FirstStartWithoutFileOrResourceIsEmptyUnderCreatedVendorFolders) {
  PrefsPlaces places;
  CPrefs prefs;
  prefs.setup("Halvane/Quark", "Brevora");
  EXPECT_EQ(prefs.path(), places.prefsFile());
  EXPECT_TRUE(pathIsFolder(places.dir.file("config/Halvane/Quark")));
  EXPECT_FALSE(pathExists(places.prefsFile()));  // nothing written unasked
  EXPECT_EQ(prefs.stringForKey("pos", "400 400"), "400 400");
  EXPECT_TRUE(prefs.entries().empty());
}

TEST(CPrefs, DefaultsResourceIsCopiedOnFirstUseOnly) {
  PrefsPlaces places;
  places.dir.write("resources/Prefs.plist", kStored);
  {
    CPrefs prefs;
    prefs.setup("Halvane/Quark", "Brevora");
    EXPECT_EQ(prefs.stringForKey("pos"), "{120, 80}");
    EXPECT_EQ(TempDir::read(places.prefsFile()), kStored);
    EXPECT_TRUE(prefs.setStringForKey("pos", "{1, 2}", true));
  }
  CPrefs again;
  again.setup("Halvane/Quark", "Brevora");
  EXPECT_EQ(again.stringForKey("pos"), "{1, 2}");  // the user's file is kept
}

TEST(CPrefs, ReadsScalarsAsTextAndOthersAsTheFallback) {
  PrefsPlaces places;
  CPrefs prefs;
  prefs.setupWithPath(places.dir.write("p.plist", kStored));
  struct Case {
    const char* key;
    const char* expected;
  } cases[] = {
      {"x", "7"},       {"neg", "-3"},      {"ratio", "0.5"},        {"flag", "1"},
      {"blob", "none"}, {"outer", "none"},  {"outer.inner", "deep"}, {"outer.missing", "none"},
      {"x.y", "none"},  {"missing", "none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(prefs.stringForKey(c.key, "none"), c.expected);
  }
}

TEST(CPrefs, WritesOnlyWhenAskedInXml) {
  PrefsPlaces places;
  std::string file = places.dir.write("p.plist", kStored);
  CPrefs prefs;
  prefs.setupWithPath(file);

  EXPECT_FALSE(prefs.setStringForKey("x", std::nullopt, true));
  EXPECT_EQ(TempDir::read(file), kStored);  // a missing value writes nothing

  EXPECT_TRUE(prefs.setStringForKey("x", "8", false));
  EXPECT_EQ(prefs.stringForKey("x"), "8");
  EXPECT_EQ(TempDir::read(file), kStored);  // memory only

  EXPECT_TRUE(prefs.setStringForKey("outer.inner", "changed", true));
  std::string written = TempDir::read(file);
  EXPECT_NE(written.find("<key>x</key>\n\t<string>8</string>"), std::string::npos) << written;
  EXPECT_NE(written.find("<data>"), std::string::npos);  // data survives the round trip

  CPrefs reread;
  reread.setupWithPath(file);
  EXPECT_EQ(reread.stringForKey("x"), "8");
  EXPECT_EQ(reread.stringForKey("outer.inner"), "changed");
  EXPECT_EQ(reread.stringForKey("neg"), "-3");
}

// Quirk: a save with nothing set leaves an existing file as it is (a
// rewrite could only lose what another process wrote meanwhile); a missing
// file is still made.
TEST(CPrefs, KeyPathThroughNoDictionaryStoresNothingAndSavingNothingWritesNothing) {
  PrefsPlaces places;
  std::string file = places.dir.write("p.plist", kStored);
  CPrefs prefs;
  prefs.setupWithPath(file);
  EXPECT_FALSE(prefs.setStringForKey("nothing.here", "v", true));
  EXPECT_FALSE(prefs.setStringForKey("x.y", "v", false));  // through a number
  EXPECT_EQ(TempDir::read(file), kStored);
  EXPECT_EQ(prefs.stringForKey("x"), "7");
  EXPECT_TRUE(prefs.setStringForKey("x", "7", true));  // the value it has: no change
  EXPECT_EQ(TempDir::read(file), kStored);

  CPrefs fresh;
  fresh.setupWithPath(places.dir.file("new.plist"));
  EXPECT_FALSE(fresh.setStringForKey("nothing.here", "v", true));
  std::string written = TempDir::read(places.dir.file("new.plist"));
  EXPECT_NE(written.find("<dict/>"), std::string::npos) << written;
}

TEST(CPrefs, UnreadableFileGivesAnEmptyStore) {
  PrefsPlaces places;
  for (const char* bytes : {"not a plist", "<plist><array/></plist>", ""}) {
    SCOPED_TRACE(bytes);
    CPrefs prefs;
    prefs.setupWithPath(places.dir.write("bad.plist", bytes));
    EXPECT_TRUE(prefs.entries().empty());
    EXPECT_EQ(prefs.stringForKey("pos", "400 400"), "400 400");
  }
}

TEST(CPrefs, BinaryFilesAreReadToo) {
  PrefsPlaces places;
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "a", plist_new_uint(5));
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(dict, &bin, &length);
  std::string file = places.dir.write("b.plist", std::string_view(bin, length));
  std::free(bin);
  plist_free(dict);
  CPrefs prefs;
  prefs.setupWithPath(file);
  EXPECT_EQ(prefs.stringForKey("a", "none"), "5");
}

}  // namespace

// Two processes share the file: each save writes only the keys its store
// set, into the file as it is then, so neither loses what the other wrote;
// setting a value the store holds already is no change.
TEST(CPrefs, SaveMergesTheKeysItSetIntoTheFileAsItIsNow) {
  PrefsPlaces places;
  std::string file = places.dir.write("p.plist", kStored);
  CPrefs palette, command;
  palette.setupWithPath(file);  // a long-running process, loaded first
  command.setupWithPath(file);
  ASSERT_TRUE(command.setStringForKey("scriptTimeLimit", "10", true));
  ASSERT_TRUE(command.setStringForKey("pos", "{5, 6}", true));

  // The palette saves its unchanged position and a key of its own.
  ASSERT_TRUE(palette.setStringForKey("pos", "{120, 80}", false));
  ASSERT_TRUE(palette.setStringForKey("outer.inner", "palette", true));
  CPrefs reread;
  reread.setupWithPath(file);
  EXPECT_EQ(reread.stringForKey("scriptTimeLimit"), "10");
  EXPECT_EQ(reread.stringForKey("pos"), "{5, 6}");
  EXPECT_EQ(reread.stringForKey("outer.inner"), "palette");
  EXPECT_EQ(reread.stringForKey("x"), "7");
  EXPECT_EQ(palette.stringForKey("scriptTimeLimit"), "10");  // the store holds what it wrote

  // A key whose dictionary the file no longer has is left out.
  command.setupWithPath(file);
  ASSERT_TRUE(palette.setStringForKey("outer.inner", "again", false));
  places.dir.write("p.plist",
                   R"(<plist version="1.0"><dict><key>x</key><integer>1</integer></dict></plist>)");
  EXPECT_TRUE(palette.save());
  reread.setupWithPath(file);
  EXPECT_EQ(reread.stringForKey("outer.inner", "none"), "none");
  EXPECT_EQ(reread.stringForKey("x"), "1");
}

// What the file cannot keep as XML is refused (not escaped), and settings
// the plug-in reads as numbers take finite numbers only; a refused value
// changes neither the store nor the file.
TEST(CPrefs, RefusesTextTheFileCannotKeepAndNumbersThatAreNone) {
  PrefsPlaces places;
  std::string file = places.dir.write("p.plist", kStored);
  struct Case {
    std::string key, value;
    bool stored;
  } cases[] = {
      {"note", "tab\there\nand a line", true},
      {"note", "Grüße & <tags>", true},
      {"note", std::string("nul\0byte", 8), false},
      {"note", "bell\x07", false},
      {"note", "carriage\rreturn", false},
      {"note", "escape\x1b[0m", false},
      {"note", "not \xff utf-8", false},
      {"note", "lone \xed\xa0\x80 surrogate", false},
      {"note", "non-character \xef\xbf\xbf", false},
      {"no\x01te", "key with a control", false},
      {"pos", "{1.5, -2}", true},
      {"pos", "400 400", true},
      {"pos", "10,20", true},
      {"pos", "nan inf", false},
      {"pos", "{1e999, 3}", false},
      {"pos", "1 2 3", false},
      {"pos", "7", false},
      {"pos", "left top", false},
      {"scriptTimeLimit", "0.5", true},
      {"scriptTimeLimit", "nan", false},
      {"scriptTimeLimit", "-inf", false},
      {"scriptMemoryLimit", "64 MB", false},
      {"scriptMemoryLimit", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    CPrefs prefs;
    prefs.setupWithPath(file);
    const std::string before = TempDir::read(file);
    EXPECT_EQ(prefsValueProblem(c.key, c.value).empty(), c.stored)
        << prefsValueProblem(c.key, c.value);
    EXPECT_EQ(prefs.setStringForKey(c.key, c.value, true), c.stored);
    if (c.stored) {
      CPrefs reread;
      reread.setupWithPath(file);
      EXPECT_EQ(reread.stringForKey(c.key, "none"), c.value);  // read back unchanged
    } else {
      EXPECT_EQ(TempDir::read(file), before);
      EXPECT_NE(prefs.stringForKey(c.key, "none"), c.value);
    }
  }
}
