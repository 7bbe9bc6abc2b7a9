#pragma once
// The user-interface texts in Nynorsk ("nn", the default) and English ("en"), the current
// language, and the language file that keeps the choice between runs. The tables are constant;
// the current language is read and written on the GUI thread only.

#include <array>
#include <concepts>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "movra/utils/file_notices.hpp"

namespace movra {

struct LanguageEntry {
  std::string_view key;
  std::string_view text;  // UTF-8; may hold line feeds and {name} placeholders
};

struct LanguageTable {
  std::string_view code;  // "nn" or "en"
  std::span<const LanguageEntry> entries;
};

// Both tables, "nn" first; each holds the same keys, "name" being the language's own name.
extern const std::array<LanguageTable, 2> LANGUAGES;

// The table of a language code; nullptr when there is none. Any thread.
const LanguageTable* find_language(std::string_view code);

// The text of key in table; nullopt when the table has no such key. Any thread.
std::optional<std::string_view> find_text(const LanguageTable& table, std::string_view key);

// One named value for a {name} placeholder, kept in its plain text form.
struct NamedValue {
  NamedValue(std::string_view value_name, std::string_view text) : name(value_name), value(text) {}
  template <std::integral Number>
  NamedValue(std::string_view value_name, Number number)
      : name(value_name), value(std::to_string(number)) {}

  std::string name;
  std::string value;
};
using NamedValues = std::vector<NamedValue>;

// The text of key in the current language, or key itself when the table lacks it. With values,
// each {name} is replaced by its value; a placeholder without a value leaves the text unfilled.
// GUI thread; the first call of any language operation loads the language file.
std::string t(std::string_view key, const NamedValues& values = {});

// Same as t().
inline std::string get_text(std::string_view key, const NamedValues& values = {}) {
  return t(key, values);
}

// Makes code current and saves it to the language file (a failed save is logged and the switch
// still holds; saved, when given, tells whether the file was written); false, and no change,
// for a code without a table. GUI thread.
bool set_language(std::string_view code, bool* saved = nullptr);

// What the user reads about a file the program refused or a lock it went on without, in the
// current language. GUI thread.
std::string file_notice_text(const FileNotice& notice);

// The current language code ("nn" or "en"). GUI thread.
std::string_view get_current_language();

// ~/.config/gandrel/language_config.json of the user's home folder; throws std::runtime_error
// when the home folder is unknown.
std::filesystem::path language_config_path();

// Sets the current language from the language file: "nn", then the saved code when it has a
// table. Logs and keeps "nn" when the file cannot be read or holds no valid code; never writes
// the file. Runs by itself on first use; GUI thread.
void _load_saved_language();

// Writes {"language": code} (two-space indentation) to the language file, creating its folders;
// false, with the failure logged, when it cannot be written. GUI thread.
bool _save_language(std::string_view code);

}  // namespace movra
