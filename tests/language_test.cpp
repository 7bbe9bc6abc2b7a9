/*
 * Checks the Nynorsk and English interface texts, from the built-in tables to the choice saved on
 * disk. The table tests compare keys and line layout and leave the saved file alone. The file
 * tests switch or load the language and judge the outcome by the current language, the exact bytes
 * of the file and the log. Language, file and log are shared by the whole process, so the fixture
 * resets the first two around each test, and byte offsets into the log separate new records from
 * old ones.
 */
#include "movra/model/language.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "movra/utils/logger.hpp"

namespace movra {
namespace {
namespace fs = std::filesystem;

// Reads bytes from an offset to the end. Binary mode keeps offsets in step with fs::file_size and
// line ends unchanged. A file that cannot be opened gives an empty string, the same as an empty
// one.
std::string read_file(const fs::path& path, std::streamoff from = 0) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(from);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.emplace_back(text.substr(start, end - start));
  }
  // What follows the last newline is a line too, even when empty: \"a\\nb\\n\" gives \"a\", \"b\"
  // and \"\", and an empty text gives one empty line.
  lines.emplace_back(text.substr(start));
  return lines;
}

// A set drops repeats, so a result smaller than the table's entry count reveals a duplicate key.
// The views point at the table's own keys and are valid only as long as those are.
std::set<std::string_view> keys_of(const LanguageTable& table) {
  std::set<std::string_view> keys;
  for (const auto& entry : table.entries) {
    keys.insert(entry.key);
  }
  return keys;
}

TEST(LanguageTables, BothTablesHoldTheSameKeysEachOnce) {
  // The codes are checked first because everything below takes index 0 for Nynorsk and index 1 for
  // English.
  ASSERT_EQ(LANGUAGES[0].code, "nn");
  ASSERT_EQ(LANGUAGES[1].code, "en");
  const auto nn_keys = keys_of(LANGUAGES[0]);
  const auto en_keys = keys_of(LANGUAGES[1]);
  EXPECT_EQ(nn_keys.size(), LANGUAGES[0].entries.size()) << "a key occurs twice in nn";
  EXPECT_EQ(en_keys.size(), LANGUAGES[1].entries.size()) << "a key occurs twice in en";
  EXPECT_EQ(nn_keys, en_keys);
  // 112 interface texts, 4 of the sound settings, 10 of the practice window and its labels,
  // 22 messages, 17 lines of the bar counter's report, "name" and 31 of the tempo trainer and
  // setlists
  EXPECT_EQ(nn_keys.size(), 197u);
  EXPECT_EQ(find_text(LANGUAGES[0], "name"), "Nynorsk");
  EXPECT_EQ(find_text(LANGUAGES[1], "name"), "English");
}

TEST(LanguageTables, LongTextsHaveTheSameLineStructureInBothLanguages) {
  const auto nn_manual = split_lines(*find_text(LANGUAGES[0], "manual_content"));
  const auto en_manual = split_lines(*find_text(LANGUAGES[1], "manual_content"));
  // Both counts are fatal checks: the loop runs over the Nynorsk lines and uses the same index in
  // the English ones.
  ASSERT_EQ(nn_manual.size(), 59u);
  ASSERT_EQ(en_manual.size(), 59u);
  EXPECT_EQ(nn_manual.front(), "MOVRA / Gandrel – Snøggtastar og funksjonar");
  EXPECT_EQ(en_manual.back(), "  First beat always uses accent sound.");
  for (std::size_t i = 0; i < nn_manual.size(); ++i) {
    SCOPED_TRACE("manual line " + std::to_string(i + 1));
    // Blank lines, headings and indented lines must fall at the same places in both languages; the
    // wording itself is not compared.
    EXPECT_EQ(nn_manual[i].empty(), en_manual[i].empty());
    EXPECT_EQ(nn_manual[i].starts_with("=== "), en_manual[i].starts_with("=== "));
    EXPECT_EQ(nn_manual[i].starts_with("  "), en_manual[i].starts_with("  "));
  }
  for (const auto& table : LANGUAGES) {
    const auto features = split_lines(*find_text(table, "about_features"));
    // The count matters for the next check too, since all_of is also true for an empty list.
    EXPECT_EQ(features.size(), 8u);
    EXPECT_TRUE(std::all_of(features.begin(), features.end(),
                            [](const std::string& line) { return line.starts_with("• "); }));
  }
}

// Each test starts in Nynorsk with no language file and looks only at the log written since.
class LanguageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    // Taken after reset(), so that records written by the reset itself lie before the offset and
    // are left out of new_log().
    log_start_ = static_cast<std::streamoff>(fs::file_size(global_logger().file_path()));
  }
  void TearDown() override { reset(); }

  static void reset() {
    // Removes the whole folder that holds the language file, with anything else in it. It must
    // come before the load, which then finds no file and falls back to Nynorsk.
    fs::remove_all(language_config_path().parent_path());
    _load_saved_language();
  }

  static void write_config(const std::string& content) {
    // reset() has removed the folder, so it is made again. The stream is a temporary that closes
    // at the end of its statement, so the content is on file before a load reads it.
    fs::create_directories(language_config_path().parent_path());
    std::ofstream(language_config_path(), std::ios::binary) << content;
  }

  std::string new_log() const { return read_file(global_logger().file_path(), log_start_); }

  std::streamoff log_start_ = 0;
};

struct LookupCase {
  std::string_view language;
  std::string_view key;
  NamedValues values;
  std::string expected;
};

// Filling is all or nothing: with only \"current\" given, both placeholders stay as written. The
// order of the values does not matter, values without a placeholder are ignored, and an unknown
// key comes back as its own text.
TEST_F(LanguageFileTest, LookupFillsPlaceholdersOnlyWhenAllHaveValues) {
  const std::vector<LookupCase> cases{
      {"nn", "bar_indicator", {{"current", 2}, {"total", 4}}, "Takt 2/4"},
      {"en", "bar_indicator", {{"current", 2}, {"total", 4}}, "Bar 2/4"},
      {"en", "bar_indicator", {{"total", "four"}, {"current", "two"}}, "Bar two/four"},
      {"nn", "bar_indicator", {}, "Takt {current}/{total}"},
      {"nn", "bar_indicator", {{"current", 2}}, "Takt {current}/{total}"},
      {"en", "tone", {{"current", 2}}, "Pitch:"},
      {"nn", "tone", {}, "Tone:"},
      {"nn", "no_such_key", {}, "no_such_key"},
      {"en", "no_such_key", {{"current", 2}}, "no_such_key"},
      {"en", "tap_tempo_instruction", {}, "Press SPACE to tap your tempo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::string(c.key));
    ASSERT_TRUE(set_language(c.language));
    EXPECT_EQ(t(c.key, c.values), c.expected);
    EXPECT_EQ(get_text(c.key, c.values), c.expected);
  }
}

TEST_F(LanguageFileTest, AbsentFileGivesNynorskAndIsNotCreatedByLoading) {
  EXPECT_EQ(get_current_language(), "nn");
  EXPECT_EQ(t("menu_file"), "Fil");
  EXPECT_FALSE(fs::exists(language_config_path()));
}

struct SavedFileCase {
  std::string content;
  std::string_view language;
  std::string expected_log;  // a record the load must write; empty: no warning and no error
};

// A wrong code or a value of the wrong type gives a warning, and text that is not a JSON object
// gives an error. An object without a language entry is accepted silently. In all of these the
// language becomes Nynorsk.
TEST_F(LanguageFileTest, LoadingTakesAValidSavedCodeAndNeverRewritesTheFile) {
  const std::vector<SavedFileCase> cases{
      {R"({"language": "en"})", "en", "DEBUG   | [Language] Loaded saved language: en"},
      {R"({"language": "nn"})", "nn", "DEBUG   | [Language] Loaded saved language: nn"},
      {R"({"language": "de"})", "nn",
       "WARNING | [Language] Invalid saved language 'de', using default 'nn'"},
      {R"({"language": 5})", "nn",
       "WARNING | [Language] Invalid saved language '5', using default 'nn'"},
      {R"({"theme": 2})", "nn", ""},
      {R"({"language": )", "nn", "ERROR   | [Language] Could not load saved language"},
      {R"(["en"])", "nn", "ERROR   | [Language] Could not load saved language"},
      {"", "nn", "ERROR   | [Language] Could not load saved language"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(set_language("en"));  // a failed load must fall back, not keep this
    // Must follow set_language, which saves a file of its own and would overwrite this content.
    // The log offset is taken later still, so only the load's records are searched.
    write_config(c.content);
    const std::streamoff before =
        static_cast<std::streamoff>(fs::file_size(global_logger().file_path()));
    _load_saved_language();
    const std::string log = read_file(global_logger().file_path(), before);
    EXPECT_EQ(get_current_language(), c.language);
    EXPECT_EQ(read_file(language_config_path()), c.content);
    if (c.expected_log.empty()) {
      EXPECT_EQ(log.find("WARNING | [Language]"), std::string::npos) << log;
      EXPECT_EQ(log.find("ERROR   | [Language]"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.expected_log), std::string::npos) << log;
    }
  }
}

TEST_F(LanguageFileTest, SwitchingSavesTheChoiceForTheNextStart) {
  const std::string english = "{\n  \"language\": \"en\"\n}";
  ASSERT_TRUE(set_language("en"));
  EXPECT_EQ(read_file(language_config_path()), english);
  EXPECT_EQ(t("menu_file"), "File");
  // Choosing the current language again succeeds and leaves the same bytes. An unknown code
  // returns false and changes neither the language nor the file.
  ASSERT_TRUE(set_language("en"));
  EXPECT_EQ(read_file(language_config_path()), english);

  EXPECT_FALSE(set_language("de"));
  EXPECT_EQ(get_current_language(), "en");
  EXPECT_EQ(read_file(language_config_path()), english);

  _load_saved_language();
  EXPECT_EQ(get_current_language(), "en");
  ASSERT_TRUE(set_language("nn"));
  EXPECT_EQ(read_file(language_config_path()), "{\n  \"language\": \"nn\"\n}");

  const std::string log = new_log();
  EXPECT_NE(log.find("INFO    | [Language] Switched to: English"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG   | [Language] Saved language preference: en"), std::string::npos);
  EXPECT_NE(log.find("WARNING | [Language] Unknown language code: de"), std::string::npos);
  EXPECT_NE(log.find("INFO    | [Language] Switched to: Nynorsk"), std::string::npos);
}

TEST_F(LanguageFileTest, SwitchHoldsWhenTheFileCannotBeWritten) {
  const fs::path folder = language_config_path().parent_path();
  fs::create_directories(folder.parent_path());
  // A plain file now has the folder's name, so the folder cannot be created and saving must fail.
  // TearDown clears it away, since remove_all deletes a plain file as well.
  std::ofstream(folder) << "a file where the folder belongs";

  // Success means that the language was switched, not that it was saved: the failed save shows
  // only in the log.
  EXPECT_TRUE(set_language("en"));
  EXPECT_EQ(get_current_language(), "en");
  EXPECT_EQ(t("close"), "Close");
  EXPECT_NE(new_log().find("ERROR   | [Language] Could not save language"), std::string::npos);
}

}  // namespace
}  // namespace movra
