/*
 * Converts a Setlist to JSON text and back, and moves that text to and from disk. The folder of
 * the setlist file ties both directions together: writing shortens paths that lie inside it, and
 * reading joins relative ones to it again. One bad part refuses the whole list, so a returned list
 * is complete.
 */
#include "movra/model/presets/setlist_file.hpp"

#include <exception>
#include <nlohmann/json.hpp>

#include "movra/model/json_checks.hpp"
#include "movra/utils/bounded_file.hpp"
#include "movra/utils/shared_json_file.hpp"

namespace movra {

namespace {

constexpr std::size_t kMaxPathBytes = 4096;
constexpr int kMaxController = 127;

bool text_ok(const nlohmann::json& v, std::size_t max_bytes) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return !s.empty() && s.size() <= max_bytes && s.find('\0') == std::string::npos;
}

}  // namespace

std::string setlist_text(const Setlist& list, const std::filesystem::path& folder) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = list.name;
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const std::filesystem::path& preset : list.presets) {
    const std::filesystem::path relative = preset.lexically_relative(folder);
    const bool inside = !folder.empty() && !relative.empty() && *relative.begin() != "..";
    entries.push_back((inside ? relative : preset).generic_string());
  }
  j["presets"] = std::move(entries);
  if (list.next_cc) j["next_cc"] = *list.next_cc;
  if (list.previous_cc) j["previous_cc"] = *list.previous_cc;
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

SetlistRead parse_setlist_text(std::string_view text, const std::filesystem::path& folder) {
  SetlistRead result;
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    result.error = "not JSON in UTF-8";
    return result;
  }
  if (!j.is_object()) {
    result.error = "the top level is not a JSON object";
    return result;
  }
  // Checked before any conversion, so the get below cannot meet a value that is not text.
  if (!j.contains("name") || !text_ok(j.at("name"), Setlist::kMaxNameBytes)) {
    result.error = "\"name\" is missing, empty, too long or not text";
    return result;
  }
  if (!j.contains("presets") || !j.at("presets").is_array() ||
      j.at("presets").size() > Setlist::kMaxEntries) {
    result.error =
        "\"presets\" is missing, not a list or longer than " + std::to_string(Setlist::kMaxEntries);
    return result;
  }
  Setlist list;
  list.name = j.at("name").get<std::string>();
  for (const auto& entry : j.at("presets")) {
    if (!text_ok(entry, kMaxPathBytes)) {
      // Entries are counted from 1 in the message: a bad first entry is reported while the list is
      // still empty.
      result.error = "entry " + std::to_string(list.presets.size() + 1) + " is not a file name";
      return result;
    }
    const std::filesystem::path path(entry.get<std::string>());
    list.presets.push_back(path.is_absolute() ? path : folder / path);
  }
  // Each key is paired with the field it fills, so both share one check. A missing key leaves its
  // field empty.
  for (const auto& [key, cc] :
       {std::pair{"next_cc", &list.next_cc}, std::pair{"previous_cc", &list.previous_cc}}) {
    if (!j.contains(key)) continue;
    int value = 0;
    if (!json_checks::whole_in(j.at(key), 0, kMaxController, value)) {
      result.error = std::string("\"") + key + "\" is not a controller number 0..127";
      return result;
    }
    *cc = value;
  }
  result.list = std::move(list);
  return result;
}

SetlistRead read_setlist_file(const std::filesystem::path& path) {
  SetlistRead result;
  try {
    const std::optional<std::string> text = read_regular_file(path, kMaxJsonFileBytes);
    if (!text) {
      result.error = path.string() + ": no such file";
      return result;
    }
    result = parse_setlist_text(*text, path.parent_path());
  } catch (const std::exception& e) {
    result.list.reset();
    result.error = e.what();
  }
  // Caught errors may already name the path, whereas the parser's never do on purpose; the search
  // avoids naming it twice.
  if (!result.list && result.error.find(path.string()) == std::string::npos) {
    result.error = path.string() + ": " + result.error;
  }
  return result;
}

void write_setlist_file(const Setlist& list, const std::filesystem::path& path) {
  replace_file_text(path, setlist_text(list, path.parent_path()));
}

}  // namespace movra
