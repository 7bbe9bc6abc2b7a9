#pragma once
// Texts that follow the language: every window registers the texts it shows by their key
// (or, for a text made of several parts, by a function that writes it), and a language switch
// rewrites all of them in place, in every open window, without rebuilding anything. An entry
// lives as long as the widget, action or menu it writes to. GUI thread only.

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QObject;
class QWidget;

namespace movra {

class LanguageRefresher {
 public:
  // Each add sets the text from t(key) at once and again after every switch.
  void add(QLabel* label, std::string key);
  void add(QAbstractButton* button, std::string key);
  void add(QAction* action, std::string key);
  void add(QMenu* menu, std::string key);  // the menu's title
  void add_window_title(QWidget* window, std::string key);
  // Any other text: relabel() runs at once and after every switch while owner exists.
  void add(QObject* owner, std::function<void()> relabel);

  // Rewrites every registered text in the current language and forgets the entries whose
  // owner has gone. A failing entry is logged and skipped.
  void refresh_all();
  // Registered entries whose owner still exists.
  int size() const;

 private:
  struct Entry {
    QPointer<QObject> owner;
    std::string name;  // the key, for the log
    std::function<void()> relabel;
  };
  void add_entry(QObject* owner, std::string name, std::function<void()> relabel);

  std::vector<Entry> entries_;
};

}  // namespace movra
