/*
 * Checks how the string table is chosen, loaded and looked up, and how localized texts reach
 * alerts and exceptions. The fixture replaces the message sink with one that stores each alert and
 * answers with a button set by the test, so nothing waits for a user. Tables come from the
 * resource folder named in the environment or are set directly. The sink, the table, the
 * informative text and the bundle are shared by the whole process, so the fixture resets them
 * around each test.
 */
#include "support/Localization.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <vector>

#include "TempDir.h"
#include "support/Paths.h"
#include "support/Xml.h"

namespace {

// Records every alert and presses a chosen button.
class LocalizationTest : public ::testing::Test {
 protected:
  // The previous sink is kept for TearDown. The new one reads the press member at the moment of
  // the alert, so a test can change the answer between two messages.
  void SetUp() override {
    saved_ = setMessageSink([this](const Alert& a) {
      alerts.push_back(a);
      return press;
    });
    setMsg2Text(std::nullopt);
    // The language variables of the machine running the tests must not decide which table is
    // loaded.
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(v);
  }
  void TearDown() override {
    setMessageSink(std::move(saved_));
    setMsg2Text(std::nullopt);
    clearStringTable();
    // Tests may have pointed the bundle at a temporary folder that is gone by now, so it goes back
    // to the shipped resources.
    useResources(BREVORA_SOURCE_DIR "/resources");
  }
  // The bundle has to be reset after the variable changes, so that it looks for its folder again.
  void useResources(const std::string& folder) {
    ::setenv("BREVORA_RESOURCES", folder.c_str(), 1);
    gBundle.reset();
  }

  std::vector<Alert> alerts;
  int press = kAlertDefault;

 private:
  MessageSink saved_;
};

}  // namespace

TEST_F(LocalizationTest, LanguageCodeFromTheEnvironment) {
  // A null field means that the variable is not set. The rows show the order: LANGUAGE first, with
  // the first entry of its list, then LC_ALL, then LANG. "C" or nothing at all gives English, an
  // empty LANGUAGE is passed over, and "EN_us" is lowered to "en".
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lang;
    const char* code;
  } cases[] = {
      {"de_DE:en", nullptr, "fr_FR.UTF-8", "de"}, {nullptr, "fr_CH.UTF-8", "de_DE", "fr"},
      {nullptr, nullptr, "de_AT.UTF-8", "de"},    {nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, nullptr, "en"},          {"", nullptr, "EN_us", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Unsetting for null matters as much as setting, or a row would inherit the values of the row
    // before it.
    auto set = [](const char* name, const char* v) {
      if (v)
        ::setenv(name, v, 1);
      else
        ::unsetenv(name);
    };
    set("LANGUAGE", c.language);
    set("LC_ALL", c.lcAll);
    set("LANG", c.lang);
    EXPECT_EQ(currentLanguageCode(), c.code);
  }
}

TEST_F(LocalizationTest, SetupStringsChoosesTheTableByLanguage) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  setupStrings(kLanguageFromSystem);
  EXPECT_EQ(stringForKey("yes"), "Ja");
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  setupStrings(kLanguageFromSystem);  // French only when asked for by number
  EXPECT_EQ(stringForKey("yes"), "Yes");
  // The explicit number wins over the environment, which still says French here and gave English
  // just before.
  setupStrings(kLanguageFrench);
  EXPECT_EQ(stringForKey("yes"), "Oui");
  setupStrings(kLanguageGerman);
  EXPECT_EQ(stringForKey("no"), "Nein");
  // A number outside the known languages falls back to English.
  setupStrings(7);
  EXPECT_EQ(stringForKey("no"), "No");
  EXPECT_TRUE(alerts.empty());
}

TEST_F(LocalizationTest, ShippedTablesHoldTheSameKeysWithTheSameFormats) {
  auto load = [](const char* name) {
    auto t = stringTableFromDocument(*pathForResource(name, "xml"), false, "en");
    // A failure here does not end the test, because ASSERT cannot be used in a function that
    // returns a value. The empty table returned instead makes the comparisons below fail too.
    EXPECT_TRUE(t) << name;
    return t.value_or(StringTable{});
  };
  StringTable en = load("MyStrings_E"), de = load("MyStrings_D"), fr = load("MyStrings_F");
  // Conversions in order: a translation must take the same arguments.
  auto conversions = [](const std::string& s) {
    std::string out;
    // Collects only "%@", "%d" and "%s", so a text like "%d of %d" is reduced to "%d%d" and the
    // words around them may differ.
    std::regex re("%[@ds]");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
      out += it->str();
    return out;
  };
  for (const auto& [key, text] : en) {
    SCOPED_TRACE(key);
    // Must come before the lookups with [], which would insert a missing key and so hide it from
    // the size checks.
    ASSERT_TRUE(de.count(key) && fr.count(key));
    EXPECT_EQ(conversions(de[key]), conversions(text));
    EXPECT_EQ(conversions(fr[key]), conversions(text));
    EXPECT_FALSE(text.empty());
  }
  // Each English key was found in the other tables, so equal sizes mean that they hold no extra
  // keys.
  EXPECT_EQ(en.size(), de.size());
  EXPECT_EQ(en.size(), fr.size());
  // Keys the system formats with arguments, and keys that are no element names.
  EXPECT_EQ(conversions(en["oversetErr"]), "%d");
  EXPECT_EQ(conversions(en["missingPathErr"]), "%d%d");
  EXPECT_EQ(conversions(en["numColsMismatch"]), "%d");
  EXPECT_EQ(conversions(en["askRule"]), "%@");
  EXPECT_EQ(conversions(en["about"]), "%@%@");
  EXPECT_EQ(conversions(en["copyright"]), "%d");
  EXPECT_EQ(en["clipboard.txt"], "clipboard.txt");
  EXPECT_EQ(de["clipboard.txt"], "Zwischenablage.txt");
  // A key with a space cannot be an XML element name; such keys are given as an attribute.
  EXPECT_TRUE(en.count("Lucida Grande"));
}

TEST_F(LocalizationTest, MissingTablesFallThroughToTheMultilingualOne) {
  TempDir res;
  // Only the multilingual file exists in this folder, so the tables for single languages cannot be
  // found.
  res.write("MyStrings.xml",
            "<strings><en><yes>Yes!</yes></en><de><yes>Jawohl</yes></de></strings>");
  useResources(res.path());
  ::setenv("LANG", "de_DE", 1);
  setupStrings(kLanguageFromSystem);
  EXPECT_EQ(stringForKey("yes"), "Jawohl");
  ::setenv("LANG", "it_IT", 1);  // no Italian element: English
  // With the German table gone, the next lookup depends on the second load alone.
  clearStringTable();
  setupStrings(kLanguageFromSystem);
  EXPECT_EQ(stringForKey("yes"), "Yes!");
}

TEST_F(LocalizationTest, NoTableAtAllShowsTheMessage) {
  TempDir res;
  useResources(res.path());
  setupStrings(kLanguageFromSystem);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "\tBrevora: gStrings = NULL!");
  EXPECT_FALSE(hasStringTable());
  // Without a table a lookup still works and returns the key itself.
  EXPECT_EQ(stringForKey("noDocOpen"), "noDocOpen");
}

TEST_F(LocalizationTest, BrokenTableShowsTheParserErrorAndKeepsThePreviousTable) {
  setStringTable({{"yes", "previous"}});
  TempDir res;
  // The inner element is not closed, so the file exists but cannot be parsed.
  res.write("MyStrings_E.xml", "<MyStrings><yes>Yes</MyStrings>");
  useResources(res.path());
  EXPECT_FALSE(setupStrings1("MyStrings_E"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].message.find("MyStrings_E.xml"), std::string::npos);
  // The table is replaced only after a successful load, so the older texts stay usable.
  EXPECT_EQ(stringForKey("yes"), "previous");
  EXPECT_FALSE(setupStrings1("NoSuchTable"));  // missing: no message
  EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(LocalizationTest, TableShapes) {
  TempDir res;
  // Each row is a document with the table expected from it. A repeated key keeps its first text,
  // "_" takes its key from the attribute, and an empty element gives "". With languages on the
  // outside, the wanted one is used, then English, then the one that is there, then the root
  // itself. With languages inside each key the choice is made per key, and "b", which has neither
  // German nor English, is dropped.
  struct Case {
    const char* xml;
    bool multilingual;
    const char* language;
    StringTable expected;
  } cases[] = {
      {"<t><a>A</a><a>second</a><_ key=\"x.txt\">X</_><b/></t>",
       false,
       "en",
       {{"a", "A"}, {"x.txt", "X"}, {"b", ""}}},
      {"<strings><fr><a>Fa</a></fr><en><a>Ea</a></en></strings>", true, "fr", {{"a", "Fa"}}},
      {"<strings><en><a>Ea</a></en><de><a>Da</a></de></strings>", true, "it", {{"a", "Ea"}}},
      {"<strings><de><a>Da</a></de></strings>", true, "it", {{"a", "Da"}}},
      {"<strings><a>root</a></strings>", true, "it", {{"a", "root"}}},
      {"<strings2><a><en>Ea</en><de>Da</de></a><b><fr>Fb</fr></b><c><en>Ec</en></c></strings2>",
       true,
       "de",
       {{"a", "Da"}, {"c", "Ec"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    std::string path = res.write("t.xml", c.xml);
    EXPECT_EQ(stringTableFromDocument(path, c.multilingual, c.language), c.expected);
  }
}

TEST_F(LocalizationTest, LookupAndLocalizeString) {
  setStringTable({{"dataSource", "Data source"}, {"pathList", "Path List"}, {"q", "Really"}});
  EXPECT_EQ(stringForKey("dataSource"), "Data source");
  EXPECT_EQ(stringForKey("nope"), "nope");
  EXPECT_EQ(stringForKey("nope", "fallback"), "fallback");
  // A final ":", "…", "?" or "!" is taken off for the lookup and put back after the translation.
  // Without a match the text comes back unchanged, mark included.
  EXPECT_EQ(localizeString("dataSource:"), "Data source:");
  EXPECT_EQ(localizeString("pathList…"), "Path List…");
  EXPECT_EQ(localizeString("q?"), "Really?");
  EXPECT_EQ(localizeString("q!"), "Really!");
  EXPECT_EQ(localizeString("pathList"), "Path List");
  EXPECT_EQ(localizeString("unknown:"), "unknown:");
  EXPECT_EQ(localizeString(":"), ":");
  EXPECT_EQ(localizeString(std::nullopt), "");
}

TEST_F(LocalizationTest, MessagesGoThroughTheSinkWithTheInformativeText) {
  setStringTable({{"oversetErr", "Overset on page %d."},
                  {"askRule", "Delete “%@”?"},
                  {"sure", "100%% sure"},
                  {"yes", "Ja"},
                  {"no", "Nein"},
                  {"copyright", "© %d"}});
  // The informative text is itself looked up and formatted, so "© %d" with 2019 becomes "© 2019".
  setMsg2("copyright", 2019);
  msgBox("oversetErr", 4);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "Overset on page 4.");
  EXPECT_EQ(alerts[0].informative, "© 2019");
  EXPECT_EQ(alerts[0].defaultButton, "OK");
  EXPECT_EQ(alerts[0].title, "Brevora");
  // The informative text stays until changed; a text without arguments is
  // formatted like any other: "%%" is one percent sign, a conversion without
  // its argument stays as it is.
  msgBox("50%% done, 50% d, %d left");
  EXPECT_EQ(alerts[1].message, "50% done, 50% d, %d left");
  EXPECT_EQ(localizedFormat("sure"), "100% sure");
  EXPECT_EQ(alerts[1].informative, "© 2019");
  setMsg2Text(std::nullopt);
  // The index 2 below is this third alert; the text set by setMsg2 must not reappear in it.
  msgBox("oversetErr");
  EXPECT_EQ(alerts[2].informative, "");

  press = kAlertDefault;
  EXPECT_TRUE(msgBoxYesNo("askRule", "Anrede"));
  EXPECT_EQ(alerts[3].message, "Delete “Anrede”?");
  // The button labels are looked up under "yes" and "no", so they follow the table as well.
  EXPECT_EQ(alerts[3].defaultButton, "Ja");
  EXPECT_EQ(alerts[3].alternateButton, "Nein");
  press = kAlertAlternate;
  EXPECT_FALSE(msgBoxYesNo("askRule", "Anrede"));
}

TEST_F(LocalizationTest, RunAlertPanelButtonsAndResults) {
  press = kAlertOther;
  // The third button gives -1, which keeps it apart from the default and the alternate one.
  EXPECT_EQ(runAlertPanel("m", "i", "Save", "Don't", "Cancel"), -1);
  EXPECT_EQ(alerts[0].defaultButton, "Save");
  EXPECT_EQ(alerts[0].otherButton, "Cancel");
  press = 17;  // a sink answering nonsense is held to the three codes
  EXPECT_EQ(runAlertPanel("m", std::nullopt, std::nullopt), 1);
  EXPECT_EQ(alerts[1].defaultButton, "OK");
}

TEST_F(LocalizationTest, DefaultSinkWritesToStderrAndPressesDefault) {
  // A null sink selects the built-in one, which asks nobody and answers as if the default button
  // was pressed.
  setMessageSink(nullptr);
  setMsg2Text("/data/missing.csv");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(msgBoxYesNo("Go on?"));
  std::string err = testing::internal::GetCapturedStderr();
  // The message and the informative text are written on a line each.
  EXPECT_EQ(err, "Go on?\n/data/missing.csv\n");
}

TEST_F(LocalizationTest, ExceptionCarriesTheLocalizedReason) {
  setStringTable({{"fileNotSavedErr", "Save first."}, {"oversetErr", "Page %d"}});
  try {
    throw exceptionWithReason("fileNotSavedErr");
  } catch (const BrevoraException& e) {
    // The key is resolved when the exception is made, so what() already holds the translated text.
    EXPECT_STREQ(e.what(), "Save first.");
    EXPECT_STREQ(e.name(), "Brevora");
  }
  EXPECT_EQ(exceptionWithReason("oversetErr", 3).reason(), "Page 3");
}
