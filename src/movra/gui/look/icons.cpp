/*
 * Loads the button icons from one folder into a map and puts them on buttons. The registry's
 * constructor does all the loading, so later lookups never touch the disk. Loading fails by
 * exception, while lookup answers with a null pixmap, which the button functions test before they
 * use it.
 */
#include "movra/gui/look/icons.hpp"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPushButton>
#include <QtGlobal>
#include <cctype>
#include <optional>

#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace {

QString small_file(std::string_view base) {
  // A string_view need not end in a zero byte, so its length is passed along.
  return QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size())) + "_small.png";
}

QString large_file(std::string_view base) {
  return QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size())) + ".png";
}

}  // namespace

QString icon_folder() {
  const QString from_env = qEnvironmentVariable("MOVRA_ICON_DIR");
  if (!from_env.isEmpty()) return from_env;
  const QString shipped = QString::fromStdString((resource_folder() / "icons").string());
  // Only the folder's existence decides: a shipped folder that lacks a file does not fall back to
  // the compiled-in one.
  return QFileInfo(shipped).isDir() ? shipped : QStringLiteral(MOVRA_ICON_DIR);
}

QPixmap load_icon(const QString& filename) {
  const QString folder = icon_folder();
  QPixmap image;
  if (!image.load(QDir(folder).filePath(filename), "PNG")) {
    throw IconError("Fann ikkje ikon '" + filename.toStdString() + "'. Forventa i " +
                    folder.toStdString() + ".");
  }
  return image;
}

IconRegistry::IconRegistry() {
  for (std::string_view base : kRequired) {
    // Outside the try, so a missing large file ends construction and no registry exists.
    images_[key(base, false)] = load_icon(large_file(base));
    try {
      images_[key(base, true)] = load_icon(small_file(base));
    } catch (const IconError&) {
      // Optional: simple view keeps the large icon.
    }
  }
  // Both sizes are tried before anything is logged, and only the first failure is kept, so two
  // missing files give one log entry.
  std::optional<IconError> plus_one_failure;
  for (bool small : {false, true}) {
    try {
      images_[key(kPlusOne, small)] =
          load_icon(small ? small_file(kPlusOne) : large_file(kPlusOne));
    } catch (const IconError& e) {
      if (!plus_one_failure) plus_one_failure = e;
    }
  }
  if (plus_one_failure) log_error("GUI", "Feil ved lasting av plus1 ikoner", &*plus_one_failure);
}

// For example, "play_one" with small set gives "IMG_PLAY_ONE_SMALL".
std::string IconRegistry::key(std::string_view base, bool small) {
  const char* size = small ? "_SMALL" : "_LARGE";
  if (base == kPlusOne) return std::string("PLUS1_IMG") + size;
  std::string result = "IMG_";
  // toupper is undefined for negative values, which a plain char may hold, hence the unsigned
  // cast.
  for (char c : base) result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result + size;
}

QPixmap IconRegistry::get(std::string_view key) const {
  // The map's std::less<> comparator lets find take the string_view without building a string.
  const auto it = images_.find(key);
  return it == images_.end() ? QPixmap() : it->second;
}

QPixmap IconRegistry::icon_for(std::string_view base, bool simple_view) const {
  if (simple_view) {
    const QPixmap small = get(key(base, true));
    if (!small.isNull()) return small;
  }
  return get(key(base, false));
}

void set_button_icon(QPushButton* button, const IconRegistry& icons, std::string_view base,
                     bool simple_view) {
  const QPixmap pixmap = icons.icon_for(base, simple_view);
  if (pixmap.isNull()) return;
  button->setIcon(QIcon(pixmap));
  // Without this, Qt would fit the picture to the style's default icon size.
  button->setIconSize(pixmap.size());
}

void show_mute_icon(QPushButton* button, const IconRegistry& icons, bool muted, bool simple_view) {
  const QPixmap pixmap = icons.icon_for(muted ? "mute" : "sound", simple_view);
  if (pixmap.isNull()) {
    button->setIcon(QIcon());
    button->setText(muted ? "\U0001F507" : "\U0001F508");
    return;
  }
  button->setIcon(QIcon(pixmap));
  button->setIconSize(pixmap.size());
}

}  // namespace movra
