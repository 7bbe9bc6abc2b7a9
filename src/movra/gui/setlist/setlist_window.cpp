/*
 * Edits the setlist held by player_ and steps through its presets. The window keeps no list of its
 * own: buttons and fields change player_.list directly, and show_list() rebuilds the display from
 * it, so row i of the list widget is presets[i]. The player's observer also runs show_list(), and
 * reports an entry's file through applied_. The observer stays for the object's whole life, so
 * stepping works with the window shut; the display methods then return early. Failures appear in
 * the message label, which the next show_list() clears.
 */
#include "movra/gui/setlist/setlist_window.hpp"

#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "SetlistWindow";
constexpr int kMaxController = 127;

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

std::filesystem::path path_of(const QString& s) {
  return std::filesystem::path(s.toStdString());
}

// The ending goes into the name filter as a wildcard, "*" followed by kFileEnding.
QString setlist_filter() {
  return QStringLiteral("Setlist (*%1)").arg(QString::fromLatin1(Setlist::kFileEnding));
}

}  // namespace

SetlistWindow::SetlistWindow(Metronome& metronome, ImportExportManager& presets, QWidget* parent,
                             ThemeManager& themes, LanguageRefresher& language,
                             std::function<void(const std::filesystem::path&)> applied)
    : metronome_(metronome),
      parent_(parent),
      themes_(themes),
      language_(language),
      player_(metronome, presets),
      applied_(std::move(applied)),
      slot_(
          kComponent, [this] { build(); }, [this] { forget_widgets(); }) {
  // The three questions open Qt's file dialogs over the window. Cancelling gives an empty vector
  // here and nullopt from the other two, and callers take either as nothing to do.
  ask_preset_files = [this](const QString& title, const std::filesystem::path& folder,
                            const QString& filters) {
    std::vector<std::filesystem::path> paths;
    for (const QString& file :
         QFileDialog::getOpenFileNames(window(), title, qs(folder.string()), filters)) {
      paths.push_back(path_of(file));
    }
    return paths;
  };
  ask_open_path = [this](const QString& title, const std::filesystem::path& folder,
                         const QString& filters) -> std::optional<std::filesystem::path> {
    const QString file =
        QFileDialog::getOpenFileName(window(), title, qs(folder.string()), filters);
    if (file.isEmpty()) return std::nullopt;
    return path_of(file);
  };
  ask_save_path = [this](const QString& title, const std::filesystem::path& folder,
                         const QString& filters) -> std::optional<std::filesystem::path> {
    const QString file =
        QFileDialog::getSaveFileName(window(), title, qs(folder.string()), filters);
    if (file.isEmpty()) return std::nullopt;
    std::filesystem::path path = path_of(file);
    // The file must carry the setlist ending. Another extension is replaced, not added to:
    // "gig.txt" first becomes "gig" and then gets kFileEnding.
    if (!file.endsWith(QString::fromLatin1(Setlist::kFileEnding))) {
      path.replace_extension();
      path += Setlist::kFileEnding;
    }
    return path;
  };
  // Never removed, and need not be: player_ is a member, so the observer list goes when this
  // object does.
  player_.changed_observers.add([this] {
    show_list();
    const int at = player_.current();
    // Called once more when the entry's preset took effect (at once when stopped).
    if (at >= 0 && metronome_.downbeats().idle() && applied_) {
      applied_(player_.list.presets[static_cast<std::size_t>(at)]);
    }
  });
}

SetlistWindow::~SetlistWindow() {
  // The window's handlers capture this object and use player_, so the window is closed before the
  // members go.
  close();
}

// The widgets belong to the window; null pointers mark them as gone, which show_message() relies
// on.
void SetlistWindow::forget_widgets() {
  name = nullptr;
  entries = nullptr;
  next_cc = previous_cc = nullptr;
  message = nullptr;
}

void SetlistWindow::step(int delta) {
  // Also called by the keys when no window is open; a failure then has nowhere to appear and
  // show_message() does nothing.
  if (!player_.step(delta)) show_message(player_.last_error());
}

void SetlistWindow::show_message(const std::string& reason) {
  if (message) message->setText(qs(t("setlist_failed", {{"reason", reason}})));
}

void SetlistWindow::build() {
  auto* window = new ToolWindow([this] { close(); }, parent_);
  slot_.hold(window);
  window->setObjectName("setlist_window");
  language_.add(window, [window] { window->setWindowTitle(qs(t("setlist_title"))); });
  window->resize(420, 460);
  auto* content = new QVBoxLayout(window);
  content->setContentsMargins(12, 12, 12, 12);
  // The key serves as both the text key and the object name. The inner lambda drops the checked
  // flag that clicked carries, so run takes no argument.
  const auto button = [&](const char* key, QLayout* row, std::function<void()> run) {
    auto* made = new QPushButton(window);
    made->setObjectName(key);
    language_.add(made, key);
    QObject::connect(made, &QPushButton::clicked, window, [run = std::move(run)] { run(); });
    row->addWidget(made);
    return made;
  };

  auto* name_row = new QHBoxLayout;
  auto* name_caption = new QLabel(window);
  language_.add(name_caption, "setlist_name");
  name_row->addWidget(name_caption);
  name = new QLineEdit(window);
  name->setMaxLength(static_cast<int>(Setlist::kMaxNameBytes / 4));  // 4 bytes a character at most
  // textEdited fires for typing but not for setText(), so show_list() can set the name without it
  // being written back.
  QObject::connect(name, &QLineEdit::textEdited, window,
                   [this](const QString& text) { player_.list.name = text.toStdString(); });
  name_row->addWidget(name, 1);
  content->addLayout(name_row);

  entries = new QListWidget(window);
  QObject::connect(entries, &QListWidget::itemDoubleClicked, window, [this] {
    // Rows and presets share their indices, so the row can go to the player as it is.
    if (!player_.go_to(entries->currentRow())) show_message(player_.last_error());
  });
  content->addWidget(entries, 1);

  auto* edit_row = new QHBoxLayout;
  button("setlist_add", edit_row, [this] {
    for (const auto& path :
         ask_preset_files(qs(t("setlist_add")), preset_folder(), QStringLiteral("JSON (*.json)"))) {
      // Files beyond the limit are skipped: with two places left and five files chosen, the first
      // two are added.
      if (player_.list.presets.size() < Setlist::kMaxEntries) player_.list.presets.push_back(path);
    }
    show_list();
  });
  button("setlist_remove", edit_row, [this] {
    const int row = entries->currentRow();
    // currentRow() is -1 when nothing is selected, and erasing at begin() - 1 would be undefined.
    if (row < 0) return;
    auto& presets = player_.list.presets;
    presets.erase(presets.begin() + row);
    show_list();
  });
  button("setlist_up", edit_row, [this] { move_selected(-1); });
  button("setlist_down", edit_row, [this] { move_selected(1); });
  content->addLayout(edit_row);

  auto* step_row = new QHBoxLayout;
  button("setlist_previous", step_row, [this] { step(-1); });
  button("setlist_next", step_row, [this] { step(1); });
  content->addLayout(step_row);

  auto* cc_grid = new QGridLayout;
  // box is a reference to the member pointer, which is set here, and cc names the Setlist field
  // that the box edits, so one lambda serves both rows.
  const auto cc_row = [&](int row, const char* key, QSpinBox*& box,
                          std::optional<int> Setlist::*cc) {
    auto* caption = new QLabel(window);
    language_.add(caption, key);
    cc_grid->addWidget(caption, row, 0);
    box = new QSpinBox(window);
    // The range starts at -1 because 0 is a real controller number. Qt shows the special text at
    // the minimum, so -1 reads as "none".
    box->setRange(-1, kMaxController);
    language_.add(box, [box] { box->setSpecialValueText(qs(t("setlist_no_cc"))); });
    QObject::connect(box, &QSpinBox::valueChanged, window, [this, cc](int v) {
      // -1 is stored as nullopt, 64 as 64.
      player_.list.*cc = v < 0 ? std::nullopt : std::optional(v);
    });
    cc_grid->addWidget(box, row, 1);
  };
  cc_row(0, "setlist_next_cc", next_cc, &Setlist::next_cc);
  cc_row(1, "setlist_previous_cc", previous_cc, &Setlist::previous_cc);
  content->addLayout(cc_grid);

  auto* file_row = new QHBoxLayout;
  button("setlist_new", file_row, [this] {
    player_.list = Setlist{};
    // Forgets the file, so the next save suggests a name in the preset folder instead of the old
    // list's file.
    file_.clear();
    show_list();
  });
  button("setlist_open", file_row, [this] {
    const auto path = ask_open_path(qs(t("setlist_open")), preset_folder(), setlist_filter());
    if (!path) return;
    if (player_.load(*path)) {
      // Set only after a successful load, so a failed one leaves the earlier file as the
      // suggestion for saving.
      file_ = *path;
    } else {
      show_message(player_.last_error());
    }
  });
  button("setlist_save", file_row, [this] {
    // A list that has a file suggests that file again; otherwise one named "Gig" suggests "Gig"
    // plus kFileEnding in the preset folder.
    const std::filesystem::path start =
        file_.empty() ? preset_folder() / (player_.list.name + Setlist::kFileEnding) : file_;
    const auto path = ask_save_path(qs(t("setlist_save")), start, setlist_filter());
    if (!path) return;
    if (player_.save(*path)) {
      file_ = *path;
      // Clears the message of an earlier failure.
      show_list();
    } else {
      show_message(player_.last_error());
    }
  });
  file_row->addStretch(1);
  button("close", file_row, [this] { close(); });
  content->addLayout(file_row);

  message = new QLabel(window);
  message->setObjectName("setlist_message");
  message->setWordWrap(true);
  content->addWidget(message);

  // Comes after all widgets are made, since show_list() uses the name, both controller boxes, the
  // entries and the message without testing them.
  show_list();
  slot_.show(themes_);
}

void SetlistWindow::move_selected(int by) {
  const int row = entries->currentRow();
  auto& presets = player_.list.presets;
  const int to = row + by;
  // Without a selection, or at either end, nothing moves: with three presets, row 2 moved by 1
  // gives 3, which is outside.
  if (row < 0 || to < 0 || to >= static_cast<int>(presets.size())) return;
  std::swap(presets[static_cast<std::size_t>(row)], presets[static_cast<std::size_t>(to)]);
  show_list();
  // show_list() has selected the old row number again, so the selection is moved after the moved
  // preset, and pressing the button again moves the same one on.
  entries->setCurrentRow(to);
}

void SetlistWindow::show_list() {
  if (!window()) return;
  // Set only when different, because setText() puts the cursor at the end and would disturb
  // someone typing in the middle of the name.
  if (name->text().toStdString() != player_.list.name) name->setText(qs(player_.list.name));
  // setValue() can fire the box's handler, which writes to the list. No guard is needed: each
  // handler writes only its own field, with the value just read from it.
  next_cc->setValue(player_.list.next_cc.value_or(-1));
  previous_cc->setValue(player_.list.previous_cc.value_or(-1));
  // Read before clear(), which deletes the items and the selection with them.
  const int selected = entries->currentRow();
  entries->clear();
  for (std::size_t i = 0; i < player_.list.presets.size(); ++i) {
    // Constructed with the list as parent, the item adds itself and is owned by it. The number
    // counts from 1, and the file name goes in last, so a "%1" within a name stays as it is.
    auto* item = new QListWidgetItem(
        QStringLiteral("%1. %2").arg(i + 1).arg(qs(player_.list.presets[i].filename().string())),
        entries);
    if (static_cast<int>(i) == player_.current()) {
      QFont bold = item->font();
      bold.setBold(true);
      item->setFont(bold);
      item->setText(QStringLiteral("▶ ") + item->text());
    }
  }
  // Keeps the selection within the list: after the last of three is removed, row 2 becomes row 1.
  // An empty list gives -1, no selection.
  entries->setCurrentRow(std::min(selected, entries->count() - 1));
  // Each rebuild wipes the message, so a failure has to be shown after show_list(), not before.
  message->clear();
}

}  // namespace movra
