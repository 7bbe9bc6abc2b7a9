/*
 * Shows the MIDI ports in two lists and turns the user's row selection into the set of chosen
 * ports. A click leads to selection_changed, which hands the selected names to the port selection
 * and then schedules refresh_ports, so the rows are refilled from what was really chosen. The
 * filling_ flag separates such refills from clicks, as both raise the same signal. The names
 * behind the rows are kept beside the lists, and a row number is the link between the two. Status
 * texts arrive through an observer that lives until the window is closed.
 */
#include "movra/gui/settings/midi_config_window.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/widgets/tool_window.hpp"
#include "movra/utils/logger.hpp"

namespace movra {
namespace {

constexpr const char* kComponent = "MidiHandler";
constexpr const char* kNoPorts = "Ingen porter";
constexpr int kRows = 12;

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// One row per 120 units of wheel movement, upwards for positive movement.
class RowWheel : public QObject {
 public:
  explicit RowWheel(QListWidget* list) : QObject(list), list_(list) {}

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    // A wheel movement of 240 gives 2 rows and one of -120 gives -1. Subtracting them moves the
    // list up for positive movement, and the scroll bar keeps the value within its range.
    const int rows = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
    QScrollBar* bar = list_->verticalScrollBar();
    bar->setValue(bar->value() - rows);
    // Reporting the event as handled stops the list from scrolling a second time by its own rule.
    return true;
  }

 private:
  QListWidget* list_;
};

QListWidget* port_list(QWidget* parent) {
  auto* list = new QListWidget(parent);
  // In this mode a click switches one row and leaves the others alone, without a modifier key.
  list->setSelectionMode(QAbstractItemView::MultiSelection);
  // Makes one step of the scroll bar equal to one row, which RowWheel counts on.
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setFont(default_font(10));
  list->setCursor(Qt::PointingHandCursor);
  list->setFrameShape(QFrame::Box);
  list->setLineWidth(2);
  list->setStyleSheet(
      "QListWidget { background: #d8b586; color: black; border: 2px solid #d8b586; }"
      "QListWidget::item:selected { background: #995500; color: white; }"
      "QListWidget::item:hover:!selected { background: #e5c896; }");
  // The height is fixed from the font, so the font must be set before this. A font height of 16
  // gives rows of 18 and a list of 12 * 18 + 8 = 224 pixels.
  const int row = list->fontMetrics().height() + 2;
  list->setFixedHeight(kRows * row + 8);
  // Wheel events arrive at the viewport, so the filter sits there. The list is the filter's parent
  // and deletes it.
  list->viewport()->installEventFilter(new RowWheel(list));
  return list;
}

QPushButton* flat_button(const std::string& key, QWidget* parent, LanguageRefresher& language) {
  auto* button = new QPushButton(parent);
  language.add(button, key);
  button->setFont(palatino(11));
  button->setFlat(true);
  // Room for about 20 average characters, measured after the font is set.
  button->setMinimumWidth(button->fontMetrics().averageCharWidth() * 20);
  return button;
}

}  // namespace

MidiConfigWindow::MidiConfigWindow(MidiPortSelection& ports, ThemeManager& themes,
                                   LanguageRefresher& language)
    : ports_(ports), themes_(themes), language_(language) {}

// The hub may be gone by now: only the window goes (its status observer then does nothing).
MidiConfigWindow::~MidiConfigWindow() {
  delete window_.data();
}

void MidiConfigWindow::toggle() {
  try {
    if (window_) {
      close();
    } else {
      open();
    }
  } catch (const std::exception& e) {
    log_error(kComponent, "Error in toggle MIDI config window", &e);
    // Leaves window_ null after a failure, so that the next toggle builds the window again.
    delete window_.data();
    window_ = nullptr;
  }
}

void MidiConfigWindow::open() {
  auto* window = new ToolWindow([this] { close(); });
  window_ = window;
  language_.add_window_title(window, "midi_config_title");
  // Set by close, so a reopened window returns to its last place and size; the first opening sets
  // just the size.
  if (saved_geometry_) {
    window->setGeometry(*saved_geometry_);
  } else {
    window->resize(kWidth, kHeight);
  }

  auto* outer = new QVBoxLayout(window);
  outer->setContentsMargins(20, 20, 20, 20);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(20);
  outer->addLayout(columns);
  const auto column = [&](const std::string& heading_key) {
    auto* box = new QVBoxLayout;
    box->setSpacing(8);
    auto* heading = new QLabel(window);
    language_.add(heading, heading_key);
    heading->setFont(default_font(12, true));
    box->addWidget(heading);
    QListWidget* list = port_list(window);
    box->addWidget(list);
    box->addStretch(1);
    columns->addLayout(box, 1);
    return list;
  };
  in_listbox_ = column("midi_in");
  out_listbox_ = column("midi_out");
  QObject::connect(in_listbox_, &QListWidget::itemSelectionChanged, window,
                   [this] { selection_changed(MidiDirection::In); });
  QObject::connect(out_listbox_, &QListWidget::itemSelectionChanged, window,
                   [this] { selection_changed(MidiDirection::Out); });

  outer->addSpacing(10);
  auto* line = new QFrame(window);
  line->setObjectName("midi_config_line");
  line->setFixedHeight(1);
  // A plain frame paints its background only with this on. apply_theme finds the line by its
  // object name and sets the colour.
  line->setAutoFillBackground(true);
  outer->addWidget(line);
  outer->addSpacing(15);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  refresh_button_ = flat_button("refresh_ports", window, language_);
  disconnect_inputs_ = flat_button("disconnect_all_inputs", window, language_);
  disconnect_outputs_ = flat_button("disconnect_all_outputs", window, language_);
  QPushButton* close_button = flat_button("close_button", window, language_);
  for (QPushButton* b : {refresh_button_, disconnect_inputs_, disconnect_outputs_}) {
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  buttons->addWidget(close_button);
  outer->addLayout(buttons);

  status_line_ = new QLabel(window);
  // The text has two sources: this function fetches the current status when the language refresher
  // calls it, and the observer below brings new ones as they are announced.
  language_.add(status_line_,
                [line = status_line_, this] { line->setText(qs(ports_.status_text())); });
  status_line_->setFont(palatino(10));
  status_line_->setWordWrap(true);
  outer->addWidget(status_line_);
  outer->addStretch(1);
  status_observer_ =
      ports_.status_observers.add([line = QPointer<QLabel>(status_line_)](const std::string& text) {
        if (line) line->setText(qs(text));
      });

  QObject::connect(refresh_button_, &QPushButton::clicked, window, [this] {
    // The chosen ports are reopened first, so that the refill afterwards shows the result.
    ports_.open_chosen_ports(true);
    refresh_ports();
  });
  QObject::connect(disconnect_inputs_, &QPushButton::clicked, window, [this] {
    ports_.disconnect_all(MidiDirection::In);
    refresh_ports();
  });
  QObject::connect(disconnect_outputs_, &QPushButton::clicked, window, [this] {
    ports_.disconnect_all(MidiDirection::Out);
    refresh_ports();
  });
  QObject::connect(close_button, &QPushButton::clicked, window, [this] { close(); });

  apply_theme(themes_.get_current_theme());
  themes_.add_hook(ThemeStep::MidiConfig, window,
                   [this](const ThemeRecord& theme) { apply_theme(theme); });
  // The lists stay empty until this delayed fill, so the window can appear before the ports are
  // listed. The timer is dropped if the window is destroyed first.
  QTimer::singleShot(kFillDelayMs, window, [this] { refresh_ports(); });
  window->show();
  keep_on_screen(window);
  window->activateWindow();
  window->setFocus(Qt::ActiveWindowFocusReason);
}

void MidiConfigWindow::apply_theme(const ThemeRecord& theme) {
  if (!window_) return;
  const QString bg = theme_colour(theme.bg, "#23000e");
  const QString fg = theme_colour(theme.fg, "#d8b586");
  window_->recolour(theme, bg, fg);
  if (auto* line = window_->findChild<QFrame*>("midi_config_line")) {
    set_colours(line, {{QPalette::Window, fg}});
  }
  const QString button_sheet =
      QString(
          "QPushButton { background: %1; color: %2; border: none; padding: 4px 8px; }"
          "QPushButton:hover, QPushButton:pressed { background: %1; color: %2; }")
          .arg(fg, bg);
  // Searching the window for its buttons also reaches the close button, which has no member of its
  // own.
  for (auto* button : window_->findChildren<QPushButton*>()) button->setStyleSheet(button_sheet);
}

void MidiConfigWindow::refresh_ports() {
  if (!window_) return;
  MidiPortLists lists;
  // If the listing throws, lists stays as it was created, and the window shows the placeholder row
  // instead of ports.
  try {
    lists = ports_.list_ports();
  } catch (const std::exception& e) {
    log_error(kComponent, "Could not get MIDI ports", &e);
  }
  // Stored before the rows are filled, so that row numbers and names belong to the same listing.
  shown_inputs_ = lists.inputs;
  shown_outputs_ = lists.outputs;
  fill(in_listbox_, lists.inputs, ports_.chosen_ports(MidiDirection::In));
  fill(out_listbox_, lists.outputs, ports_.chosen_ports(MidiDirection::Out));
}

void MidiConfigWindow::fill(QListWidget* list, const std::vector<std::string>& names,
                            const std::set<std::string>& chosen) {
  // Clearing the list and selecting items raise the same signal as a click. Without the flag
  // selection_changed would take a half-filled list for the user's choice.
  filling_ = true;
  const int top = list->verticalScrollBar()->value();
  list->clear();
  // The placeholder is not a port, so the list is disabled and the row cannot be selected.
  if (names.empty()) {
    list->addItem(kNoPorts);
    list->setEnabled(false);
  } else {
    list->setEnabled(true);
    for (const std::string& name : names) {
      // Passing the list to the constructor adds the item at once. This has to come first, because
      // setSelected has no effect on an item outside a list.
      auto* item = new QListWidgetItem(qs(name), list);
      item->setSelected(chosen.contains(name));
    }
    // Puts the list back where the user had scrolled, since a refill follows every click on a row.
    list->verticalScrollBar()->setValue(top);
  }
  filling_ = false;
}

void MidiConfigWindow::selection_changed(MidiDirection direction) {
  if (filling_ || !window_) return;
  QListWidget* list = direction == MidiDirection::In ? in_listbox_ : out_listbox_;
  // A copy, so that the names still match the rows below even if a refill replaces the stored
  // listing during choose_ports.
  const std::vector<std::string> listing =
      direction == MidiDirection::In ? shown_inputs_ : shown_outputs_;
  // Collects the whole selection and not just the row clicked: with A, B and C listed and A and C
  // selected, wanted is {A, C}. The second bound skips a row without a name in the listing.
  std::set<std::string> wanted;
  for (int row = 0; row < list->count() && row < static_cast<int>(listing.size()); ++row) {
    if (list->item(row)->isSelected()) wanted.insert(listing[static_cast<std::size_t>(row)]);
  }
  ports_.choose_ports(direction, listing, wanted);
  // The rows show what is chosen now: a port that did not open is no longer selected. The
  // refill waits until the list has finished handling the click.
  QTimer::singleShot(0, window_, [this] { refresh_ports(); });
}

void MidiConfigWindow::close() {
  if (!window_) return;
  // Read while the window is still held; open uses it the next time.
  saved_geometry_ = window_->geometry();
  if (status_observer_ >= 0) {
    ports_.status_observers.remove(status_observer_);
    status_observer_ = -1;
  }
  QWidget* window = window_;
  // Cleared before hiding, so that refresh_ports, selection_changed and apply_theme return early
  // from here on. The deletion is deferred because the close button's click may still be in
  // progress.
  window_ = nullptr;
  in_listbox_ = out_listbox_ = nullptr;
  status_line_ = nullptr;
  window->hide();
  window->deleteLater();
}

}  // namespace movra
