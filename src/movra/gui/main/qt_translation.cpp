/*
 * Loads the qtbase translation for a language code and installs it in the application in place of
 * the one installed before.
 */
#include "movra/gui/main/qt_translation.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <string>

#include "movra/utils/logger.hpp"

namespace movra {

bool QtTranslation::apply(std::string_view code) {
  // The old translator goes first, so a code without a translation leaves none installed and
  // installed_ false.
  if (installed_) {
    QCoreApplication::removeTranslator(&translator_);
    installed_ = false;
  }
  const QString name = QStringLiteral("qtbase_") + QString::fromUtf8(code.data(), code.size());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator_.load(name, folder)) {
    log_debug("GUI", "No Qt translation for this language",
              {{"language", std::string(code)}, {"folder", folder.toStdString()}});
    return false;
  }
  installed_ = QCoreApplication::installTranslator(&translator_);
  return installed_;
}

}  // namespace movra
