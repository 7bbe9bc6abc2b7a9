#include "movra/gui/cards/manual_entry.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "movra/model/beat_pattern.hpp"
#include "movra/model/language.hpp"
#include "movra/model/themes.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kFallbackBg = "#23000e";
constexpr const char* kFallbackFg = "#d8b586";
constexpr int kFieldChars = 6;
// The field's left edge sits this far left of the slider's middle, its top this far above it.
constexpr int kFieldHalfWidth = 18;
constexpr int kFieldRise = 14;
constexpr int kHintMs = 2500;  // how long the hint of a rejected text stays

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The theme's bg and fg, or the fallback pair when the index or a colour is unusable.
std::pair<QString, QString> field_colours(const int* theme_index) {
  if (theme_index != nullptr && is_theme_index(*theme_index)) {
    const ThemeRecord& theme = color_themes()[static_cast<std::size_t>(*theme_index)];
    if (!theme.bg.empty() && !theme.fg.empty()) return {to_qstring(theme.bg), to_qstring(theme.fg)};
  }
  return {kFallbackBg, kFallbackFg};
}

}  // namespace

// The entry of one slider: watches the slider for the opening clicks and its open field for
// Return, Escape and loss of focus. A child of the slider; deletes its open field when it goes.
class ManualEntry : public QObject {
  Q_OBJECT

 public:
  ManualEntry(QSlider* slider, ManualEntrySpec spec)
      : QObject(slider), slider_(slider), spec_(std::move(spec)) {
    setObjectName(QStringLiteral("movra_manual_entry"));
    slider->installEventFilter(this);
  }
  ~ManualEntry() override {
    close_field();
    close_hint();
  }

  void set_spec(ManualEntrySpec spec) { spec_ = std::move(spec); }
  QLineEdit* field() const { return field_; }

  // Opens a fresh field over the slider, closing one that is still open.
  void open() {
    close_field();
    close_hint();
    QWidget* window = slider_->window();
    const auto [bg, fg] = field_colours(spec_.theme_index);
    auto* field = new QLineEdit(window == slider_ ? nullptr : window);
    field->setObjectName(QStringLiteral("manual_entry_field"));
    field->setAlignment(Qt::AlignCenter);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid "
                                        "%2; padding: 0px; }")
                             .arg(bg, fg));
    const QFontMetrics metrics(field->font());
    field->setFixedWidth(metrics.horizontalAdvance(QLatin1Char('0')) * kFieldChars + 4);
    field->setText(initial_text());
    const QPoint at = slider_->mapTo(window, QPoint(0, 0));
    field->move(at.x() + slider_->width() / 2 - kFieldHalfWidth, at.y() - kFieldRise);
    field->installEventFilter(this);
    field_ = field;
    field->show();
    field->raise();
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == slider_) return on_slider_event(event);
    if (watched == field_.data()) return on_field_event(event);
    return false;
  }

 private:
  bool on_slider_event(QEvent* event) {
    if (!slider_->isEnabled()) return false;
    switch (event->type()) {
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool control =
            (mouse->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != Qt::NoModifier;
        const bool double_click = event->type() == QEvent::MouseButtonDblClick;
        const bool opens = mouse->button() == Qt::RightButton ||
                           (mouse->button() == Qt::LeftButton && (control || double_click));
        if (!opens) {
          // A plain press may step the slider; remembered in case it begins a double-click.
          value_before_press_ = spec_.value();
          return false;
        }
        if (double_click) take_back_first_click();
        value_before_press_.reset();
        open_guarded();
        return true;
      }
      case QEvent::ContextMenu:
        return true;  // the right-click has opened the field; no menu of a parent follows
      default:
        return false;
    }
  }

  bool on_field_event(QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
      commit();
      return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      commit();
      return true;
    }
    if (key == Qt::Key_Escape) {
      close_field();
      return true;
    }
    return false;
  }

  // The first click of a double-click stepped the slider: the value goes back to where it was.
  void take_back_first_click() {
    if (!value_before_press_ || spec_.value() == *value_before_press_) return;
    try {
      spec_.apply(*value_before_press_);
    } catch (...) {
    }
  }

  void open_guarded() {
    try {
      open();
    } catch (const std::exception& e) {
      log_error("Metronome", "Manual value entry failed", &e);
    }
  }

  QString initial_text() const {
    const double value = spec_.value();
    if (spec_.display) {
      try {
        return spec_.display(value);
      } catch (...) {
        return QString::number(value);
      }
    }
    return format_manual_value(value, spec_.whole);
  }

  // Reads, limits and applies the typed value, then closes the field in every case.
  void commit() {
    if (!field_) return;
    QString text = field_->text().trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    close_field();
    std::optional<double> parsed;
    try {
      parsed = spec_.parse ? spec_.parse(text) : parse_manual_real(text);
    } catch (...) {
      parsed.reset();
    }
    if (!parsed) {
      log_warning("Metronome", "Ugyldig verdi: " + text.toStdString());
      show_hint(text.isEmpty() ? t("entry_empty")
                               : t(spec_.rejected_key, {{"text", text.toStdString()}}));
      return;
    }
    double value = std::clamp(*parsed, std::min(spec_.minimum, spec_.maximum),
                              std::max(spec_.minimum, spec_.maximum));
    if (spec_.whole) value = std::nearbyint(value);
    try {
      spec_.apply(value);  // may rebuild what owns the slider: nothing of this runs after it
    } catch (...) {
    }
  }

  // Forgets the open field first, so that the focus loss of its hiding commits nothing.
  void close_field() {
    QLineEdit* field = field_;
    field_ = nullptr;
    if (field == nullptr) return;
    field->removeEventFilter(this);
    field->hide();
    field->deleteLater();
  }

  // Says beside the slider, for a few seconds, why a typed text was not taken.
  void show_hint(const std::string& why) {
    close_hint();
    QWidget* window = slider_->window();
    const auto [bg, fg] = field_colours(spec_.theme_index);
    auto* hint = new QLabel(to_qstring(why), window == slider_ ? nullptr : window);
    hint->setObjectName(QStringLiteral("manual_entry_hint"));
    hint->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %2; padding: 2px "
                       "4px; }")
            .arg(bg, fg));
    hint->adjustSize();
    const QPoint at = slider_->mapTo(window, QPoint(0, 0));
    hint->move(at.x() + slider_->width() / 2 - kFieldHalfWidth, at.y() - kFieldRise);
    hint->show();
    hint->raise();
    hint_ = hint;
    QTimer::singleShot(kHintMs, hint, &QObject::deleteLater);
  }

  void close_hint() {
    if (hint_) {
      hint_->hide();
      hint_->deleteLater();
    }
    hint_ = nullptr;
  }

  QSlider* slider_;
  ManualEntrySpec spec_;
  QPointer<QLineEdit> field_;
  QPointer<QLabel> hint_;
  std::optional<double> value_before_press_;  // model value at the last plain left press
};

namespace {

ManualEntry* entry_of(const QSlider* slider) {
  return slider->findChild<ManualEntry*>(QStringLiteral("movra_manual_entry"),
                                         Qt::FindDirectChildrenOnly);
}

}  // namespace

void attach_manual_entry(QSlider* slider, ManualEntrySpec spec) {
  if (ManualEntry* entry = entry_of(slider)) {
    entry->set_spec(std::move(spec));
    return;
  }
  new ManualEntry(slider, std::move(spec));
}

void open_manual_entry(QSlider* slider, ManualEntrySpec spec) {
  attach_manual_entry(slider, std::move(spec));
  entry_of(slider)->open();
}

QLineEdit* manual_entry_field(const QSlider* slider) {
  const ManualEntry* entry = entry_of(slider);
  return entry != nullptr ? entry->field() : nullptr;
}

QString format_manual_value(double value, bool whole) {
  if (whole) return QString::number(static_cast<long long>(std::nearbyint(value)));
  QString text = QString::number(value, 'f', 3);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text;
}

std::optional<double> parse_manual_real(const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || std::isnan(value)) return std::nullopt;
  return value;
}

ManualEntrySpec cpm_manual_entry(std::function<double()> value, std::function<void(double)> apply,
                                 const int* theme_index) {
  ManualEntrySpec spec;
  spec.minimum = BeatPattern::kMinCpm;
  spec.maximum = BeatPattern::kMaxCpm;
  spec.whole = true;
  spec.value = std::move(value);
  spec.apply = std::move(apply);
  spec.theme_index = theme_index;
  return spec;
}

ManualEntrySpec volume_manual_entry(std::function<double()> value,
                                    std::function<void(double)> apply, const int* theme_index) {
  ManualEntrySpec spec;
  spec.minimum = 0.0;
  spec.maximum = 1.0;
  spec.value = std::move(value);
  spec.apply = std::move(apply);
  spec.display = [](double v) { return QString::number(float_to_midi(v)); };
  spec.parse = [](const QString& text) -> std::optional<double> {
    bool ok = false;
    const int midi = text.toInt(&ok);
    if (!ok) return std::nullopt;
    return midi_to_float(std::clamp(midi, 1, 127));
  };
  spec.theme_index = theme_index;
  spec.rejected_key = "entry_not_whole";
  return spec;
}

}  // namespace movra

#include "manual_entry.moc"
