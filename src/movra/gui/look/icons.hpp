#pragma once
// The transport and toolbar icons: PNG files in the icon folder, loaded at their own size into a
// registry keyed "IMG_<BASE>_LARGE" / "IMG_<BASE>_SMALL" (and "PLUS1_IMG_LARGE" / "_SMALL" for
// the new-instance icon). GUI thread only (a QGuiApplication must exist).

#include <QPixmap>
#include <QString>

class QPushButton;
#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace movra {

// A required icon file that could not be loaded; what() is the user-facing Nynorsk text.
class IconError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The icon folder: the environment variable MOVRA_ICON_DIR when set and not empty, else "icons"
// in the resource folder when it is there, else the source tree's folder compiled in.
QString icon_folder();

// Loads `filename` from the icon folder at its own size; throws IconError with the text
// "Fann ikkje ikon '<filename>'. Forventa i <folder>." when it is missing or unreadable.
QPixmap load_icon(const QString& filename);

class IconRegistry;

// Shows the icon for `base` (small in the simple view, where it exists) on `button` at its own
// size; a button whose icon was not loaded stays as it is.
void set_button_icon(QPushButton* button, const IconRegistry& icons, std::string_view base,
                     bool simple_view);
// The mute state on a mute button: the "mute" or "sound" icon, or the text "🔇" / "🔈" when
// neither file was loaded.
void show_mute_icon(QPushButton* button, const IconRegistry& icons, bool muted, bool simple_view);

class IconRegistry {
 public:
  // Base names of the eleven icons whose large file is required.
  static constexpr std::array<std::string_view, 11> kRequired = {
      "play",  "stop", "play_one", "stop_one", "play_all", "stop_all",
      "sound", "mute", "farge",    "puls",     "keys"};
  // Base name of the optional new-instance icon (registry keys PLUS1_IMG_LARGE / _SMALL).
  static constexpr std::string_view kPlusOne = "metronom_plus_one";

  // Loads every icon from icon_folder(). Throws IconError for the first missing required large
  // file. A missing small file leaves its entry empty; a missing new-instance file leaves its
  // entry empty and logs "Feil ved lasting av plus1 ikoner" under "GUI" (once).
  IconRegistry();

  // The registry key of a base name: "IMG_" + BASE + "_LARGE"/"_SMALL", or for kPlusOne
  // "PLUS1_IMG_LARGE"/"PLUS1_IMG_SMALL".
  static std::string key(std::string_view base, bool small);

  // The image stored under `key`; a null pixmap when its file was missing or the key is unknown.
  QPixmap get(std::string_view key) const;

  // The icon a button shows for `base`: in simple view the small image when it exists, else the
  // large one; outside simple view the large one. Null only when neither file was loaded.
  QPixmap icon_for(std::string_view base, bool simple_view) const;

 private:
  std::map<std::string, QPixmap, std::less<>> images_;
};

}  // namespace movra
