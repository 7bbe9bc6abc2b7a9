/*
 * Looks up interface texts in the constant tables and keeps the choice of the current table in one
 * static state. Requests for a text or for the current code pass through current_table(), which
 * reads the language file the first time and afterwards just follows the pointer. set_language
 * switches the pointer first and writes the file second, so the switch does not depend on the
 * write. Loading and saving catch their own failures and log them, which lets lookups go on with
 * the default table. The state has no lock, so the functions that use it belong on one thread.
 */
#include "movra/model/language.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "movra/utils/logger.hpp"
#include "movra/utils/shared_json_file.hpp"
#include "util.hpp"

namespace movra {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kComponent = "Language";
constexpr std::string_view kDefaultCode = "nn";

// current points into LANGUAGES, which lives as long as the program, so the pointer needs no
// owner. It starts at the first table and is usable even before the file has been read.
struct LanguageState {
  const LanguageTable* current = &LANGUAGES[0];
  bool loaded = false;
};

// A static inside the function is built at the first call, so the state is ready whenever the
// first lookup comes.
LanguageState& state() {
  static LanguageState language_state;
  return language_state;
}

// The current table, loading the language file on first use.
const LanguageTable& current_table() {
  // The flag is set by the load itself, also when the load fails, so a missing or broken file is
  // tried once and not at every text.
  if (!state().loaded) {
    _load_saved_language();
  }
  return *state().current;
}

// The text with every {name} replaced by its value; nullopt when a placeholder has no value.
std::optional<std::string> fill_placeholders(std::string_view text, const NamedValues& values) {
  // Goes from left to right and copies each stretch of plain text together with the value after
  // it. \"Bar {current}/{total}\" with current 3 and total 8 becomes \"Bar 3/8\". Inserted values
  // are not scanned again, so a file name that contains braces comes out as it is.
  std::string filled;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    // Without an opening brace, close becomes npos too, so the single test below covers both no
    // placeholder and an unclosed one.
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    // In \"Bar {current}\" the braces are at 4 and 12, so the name starts at 5 and has 12 - 4 - 1
    // = 7 bytes.
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // The first value with a matching name is used if a name was given twice. Values whose name
    // does not occur in the text are ignored.
    const auto value = std::find_if(values.begin(), values.end(),
                                    [name](const NamedValue& v) { return v.name == name; });
    // Gives up the whole text rather than returning it half filled; t() then shows the text with
    // its placeholders.
    if (value == values.end()) {
      return std::nullopt;
    }
    filled.append(text.substr(pos, open - pos)).append(value->value);
    pos = close + 1;
  }
  // Adds what follows the last placeholder, including an opening brace that was never closed.
  filled.append(text.substr(pos));
  return filled;
}

// The saved code as text: a JSON string's content, any other value in its JSON form.
std::string saved_code_text(const nlohmann::ordered_json& data) {
  // A file without the key counts as the default language and gives no warning. A value of another
  // type, such as 5, becomes the text \"5\", finds no table and shows up in the warning about an
  // invalid language.
  const auto it = data.find("language");
  if (it == data.end()) {
    return std::string(kDefaultCode);
  }
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// The match is exact, with case: \"nn\" is found, \"NN\" and \"en_US\" are not. The pointer stays
// valid for the whole run because it refers to the constant tables.
const LanguageTable* find_language(std::string_view code) {
  const auto it = std::find_if(LANGUAGES.begin(), LANGUAGES.end(),
                               [code](const LanguageTable& table) { return table.code == code; });
  return it == LANGUAGES.end() ? nullptr : &*it;
}

// Searches from the start, so the first entry would win if a key stood twice. The returned view
// refers to the table's own text and makes no copy.
std::optional<std::string_view> find_text(const LanguageTable& table, std::string_view key) {
  const auto it = std::find_if(table.entries.begin(), table.entries.end(),
                               [key](const LanguageEntry& entry) { return entry.key == key; });
  if (it == table.entries.end()) {
    return std::nullopt;
  }
  return it->text;
}

// A key missing from the current table is shown as itself; the other language is not tried. The
// result is a copy, so it may outlive both key and values.
std::string t(std::string_view key, const NamedValues& values) {
  const std::string_view text = find_text(current_table(), key).value_or(key);
  // Without values the text is returned untouched, placeholders included.
  if (values.empty()) {
    return std::string(text);
  }
  return fill_placeholders(text, values).value_or(std::string(text));
}

// For an unknown code neither the state, the file nor *saved is changed, so a caller should look
// at the return value before reading *saved.
bool set_language(std::string_view code, bool* saved) {
  const LanguageTable* table = find_language(code);
  if (table == nullptr) {
    log_warning(kComponent, "Unknown language code: " + std::string(code));
    return false;
  }
  // Marks the state as loaded before anything else. If this is the first language call, the next
  // lookup would otherwise read the file and, after a failed save, put the old language back.
  state().loaded = true;
  state().current = table;
  // Saves the table's own code. The result goes to the caller through saved and does not undo the
  // switch.
  const bool written = _save_language(table->code);
  if (saved != nullptr) *saved = written;
  log_info(kComponent, "Switched to: " + std::string(find_text(*table, "name").value_or(code)));
  return true;
}

// A held lock needs the path alone; every other kind uses the text for a refused file, which also
// has a place for the reason.
std::string file_notice_text(const FileNotice& notice) {
  if (notice.kind == FileNotice::Kind::lock_held) {
    return t("file_lock_held", {{"file", notice.path}});
  }
  return t("file_refused", {{"file", notice.path}, {"reason", notice.reason}});
}

std::string_view get_current_language() {
  return current_table().code;
}

// The exception for an unknown home folder is caught by both load and save below; another caller
// has to handle it itself.
fs::path language_config_path() {
  const fs::path folder = user_config_folder();
  if (folder.empty()) throw std::runtime_error("the home folder is unknown");
  return folder / "language_config.json";
}

// Sets the flag and the default before it touches the file, so that every early return and every
// failure below leaves a usable table in place.
void _load_saved_language() {
  LanguageState& language_state = state();
  language_state.loaded = true;
  language_state.current = find_language(kDefaultCode);
  try {
    const SharedJsonFile file(language_config_path());
    file.remove_stale_temporaries();
    const auto data = file.read();
    if (data.empty()) {  // no file
      return;
    }
    const std::string saved_lang = saved_code_text(data);
    // The table replaces the default only when the saved code matches one; otherwise the file
    // keeps its value and the warning names it.
    if (const LanguageTable* table = find_language(saved_lang)) {
      language_state.current = table;
      log_debug(kComponent, "Loaded saved language: " + saved_lang);
    } else {
      log_warning(kComponent, "Invalid saved language '" + saved_lang + "', using default 'nn'");
    }
  } catch (const std::exception& failure) {
    log_error(kComponent, "Could not load saved language", &failure);
  }
}

// Writes the file without changing the current language, which is set_language's part. The update
// edits the object it is given and sets one key, so other keys in it are left alone.
bool _save_language(std::string_view code) {
  try {
    SharedJsonFile(language_config_path()).update([code](SharedJsonFile::Object& data) {
      data["language"] = code;
    });
    log_debug(kComponent, "Saved language preference: " + std::string(code));
    return true;
  } catch (const std::exception& failure) {
    log_error(kComponent, "Could not save language", &failure);
    return false;
  }
}

}  // namespace movra
