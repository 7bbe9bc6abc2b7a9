/*
 * Keeps a list of functions that each write one text, and runs them again when the language
 * changes. Every add overload ends in add_entry, which writes the text at once and then stores the
 * function with a guarded pointer to its owner. refresh_all drops the entries with dead owners and
 * then calls the rest, so it must run after the language has been switched.
 */
#include "movra/gui/look/language_refresher.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <utility>

#include "movra/model/language.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "LanguageRefresher";

QString text_of(const std::string& key) {
  return QString::fromStdString(t(key));
}

}  // namespace

void LanguageRefresher::add(QLabel* label, std::string key) {
  // The lambda holds a raw pointer, which is valid only because refresh_all checks the owner
  // before each call. It keeps the key, not the text, so t() is asked anew each time.
  add_entry(label, key, [label, key] { label->setText(text_of(key)); });
}

void LanguageRefresher::add(QAbstractButton* button, std::string key) {
  add_entry(button, key, [button, key] { button->setText(text_of(key)); });
}

void LanguageRefresher::add(QAction* action, std::string key) {
  add_entry(action, key, [action, key] { action->setText(text_of(key)); });
}

void LanguageRefresher::add(QMenu* menu, std::string key) {
  add_entry(menu, key, [menu, key] { menu->setTitle(text_of(key)); });
}

void LanguageRefresher::add_window_title(QWidget* window, std::string key) {
  add_entry(window, key, [window, key] { window->setWindowTitle(text_of(key)); });
}

void LanguageRefresher::add(QObject* owner, std::function<void()> relabel) {
  add_entry(owner, {}, std::move(relabel));
}

void LanguageRefresher::add_entry(QObject* owner, std::string name, std::function<void()> relabel) {
  // Runs before the entry is stored: if the first call throws, the exception reaches the caller
  // and nothing is registered.
  relabel();
  entries_.push_back({owner, std::move(name), std::move(relabel)});
}

void LanguageRefresher::refresh_all() {
  const std::string lang(get_current_language());
  log_debug(kComponent, " Refreshing UI to " + lang + "...");
  std::erase_if(entries_, [](const Entry& entry) { return entry.owner.isNull(); });
  int failed = 0;
  // A relabel may register new entries (a window rebuilt in the new language): walk by index.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // An earlier relabel in this pass may have destroyed this owner after the sweep above.
    if (entries_[i].owner.isNull()) continue;
    // Growth can move the vector's storage, which would destroy a function called in place while
    // it runs. Entries added during the pass are reached by the loop too, so they are written a
    // second time.
    const std::function<void()> relabel = entries_[i].relabel;  // entries_ may grow meanwhile
    try {
      relabel();
    } catch (const std::exception& e) {
      ++failed;
      log_debug(kComponent, " Could not update " + entries_[i].name + ": " + e.what());
    }
  }
  log_debug(kComponent,
            " UI refresh complete! Windows will be recreated in " + lang + " when reopened.",
            {{"texts", std::to_string(entries_.size())}, {"failed", std::to_string(failed)}});
}

int LanguageRefresher::size() const {
  // Dead entries stay in the list until the next refresh, so they are left out of the count here.
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                        [](const Entry& entry) { return !entry.owner.isNull(); }));
}

}  // namespace movra
