#pragma once
// Qt's own texts (file dialogs, "Cancel", the buttons of message boxes, the context menu of a
// text field) in the program's language, from the translations Qt ships (qtbase_<code>.qm in
// Qt's translations folder). A language Qt has no translation for leaves them in English.
// GUI thread only.

#include <QTranslator>
#include <string_view>

namespace movra {

class QtTranslation {
 public:
  // Installs the translation of language code (nn, en); the previous one goes. False when Qt
  // has none for it (logged at debug level).
  bool apply(std::string_view code);

 private:
  QTranslator translator_;
  bool installed_ = false;
};

}  // namespace movra
