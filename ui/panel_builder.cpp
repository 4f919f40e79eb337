#include "ui/panel_builder.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "core/conversions.h"
#include "core/countdown.h"

namespace pellorin::ui {
namespace {

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString objectNameOf(const ControlSpec& entry) {
  return entry.index < 0 ? qs(entry.name) : qs(entry.name) + u'(' + QString::number(entry.index) + u')';
}

std::size_t rowOf(std::string_view name) {
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    if (kLayout[row].name == name) return row;
  }
  return kLayout.size();
}

// The widest figure the preview may have to show: the span between the earliest and the
// latest target a save allows, past, in each mode.
QString widestFigure(const std::string& separator) {
  const std::int64_t years = kFieldLimits[kYear].highest - kFieldLimits[kYear].lowest + 1;
  QString widest;
  for (DisplayMode mode = 0; mode < kModeCount; ++mode) {
    const QString text = qs(remainingText(-years * 366 * kSecondsPerDay, mode, separator).value_or(""));
    if (text.size() > widest.size()) widest = text;
  }
  return widest;
}

// The smallest size at which a control shows its text whole.
QSize neededSize(QWidget* widget, const QString& content) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const QMargins margins = edit->textMargins();
    // 2 px of inner margin on each side, as QLineEdit keeps, and 1 for the cursor.
    const int width = edit->fontMetrics().horizontalAdvance(content) + 2 * 2 + 1 + 2 * frame +
                      margins.left() + margins.right();
    return {width, edit->sizeHint().height()};
  }
  if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
    return {frame->minimumSizeHint().width(), 0};
  }
  return widget->sizeHint();
}

// Every control of the table in `window`, in tab order.
void buildControls(QWidget& window, Panel& panel) {
  // Frames first: they hold other controls that come before them in tab order.
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    const ControlSpec& entry = kLayout[row];
    if (entry.kind == Kind::Frame) panel.controls[row] = new QGroupBox(qs(entry.caption), &window);
  }
  QWidget* previousInTabOrder = nullptr;
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    const ControlSpec& entry = kLayout[row];
    QWidget* container = entry.container.empty() ? &window : panel.controls[rowOf(entry.container)];
    QWidget* control = panel.controls[row];
    switch (entry.kind) {
      case Kind::Frame:
        break;
      case Kind::Option:
        control = panel.optCnt.at(static_cast<std::size_t>(entry.index)) = new QRadioButton(qs(entry.caption), container);
        break;
      case Kind::TextField: {
        auto* edit = new QLineEdit(qs(entry.caption), container);
        if (entry.index >= 0) {
          panel.txtDay.at(static_cast<std::size_t>(entry.index)) = edit;
        } else {
          panel.txtPreview = edit;
          edit->setReadOnly(true);
          edit->setFocusPolicy(Qt::ClickFocus);  // Tab passes it by
        }
        control = edit;
        break;
      }
      case Kind::Button:
        control = new QPushButton(qs(entry.caption), container);
        break;
      case Kind::Label:
        control = new QLabel(qs(entry.caption), container);
        break;
    }
    control->setObjectName(objectNameOf(entry));
    panel.controls[row] = control;
    if (control->focusPolicy() & Qt::TabFocus) {
      if (previousInTabOrder) QWidget::setTabOrder(previousInTabOrder, control);
      previousInTabOrder = control;
    }
  }
  panel.cmdMin = qobject_cast<QPushButton*>(panel.controls[rowOf("cmdMin")]);
  panel.cmdExit = qobject_cast<QPushButton*>(panel.controls[rowOf("cmdExit")]);
  panel.optCnt[0]->setChecked(true);

  // Screen readers and tests find each field by the label over it.
  for (int i = 0; i < kFieldCount; ++i) {
    auto* label = qobject_cast<QLabel*>(panel.controls[rowOf("Label1") + static_cast<std::size_t>(i)]);
    label->setBuddy(panel.txtDay.at(static_cast<std::size_t>(i)));
    panel.txtDay.at(static_cast<std::size_t>(i))->setAccessibleName(label->text());
  }
  panel.txtPreview->setAccessibleName(QStringLiteral("Preview"));
}

void placeControls(Panel& panel, const std::string& groupSeparator) {
  // One scale for every place and size, so that the table's alignments survive: the
  // largest that any control needs to show its text whole.
  const QString widest = widestFigure(groupSeparator);
  panel.scale = 1.0;
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    const ControlSpec& entry = kLayout[row];
    QString content = qs(entry.caption);
    if (entry.name == "txtDay") content = qs(int16ToText(kFieldLimits.at(static_cast<std::size_t>(entry.index)).highest));
    if (entry.name == "txtPreview") content = widest;
    const QSize needed = neededSize(panel.controls[row], content);
    panel.scale = std::max({panel.scale, needed.width() * double(kTwipsPerPixel) / entry.width,
                       needed.height() * double(kTwipsPerPixel) / entry.height});
  }
  const auto px = [&panel](int twips) { return static_cast<int>(std::lround(twips * panel.scale / kTwipsPerPixel)); };
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    const ControlSpec& entry = kLayout[row];
    const int left = px(entry.left);
    const int top = px(entry.top);
    panel.controls[row]->setGeometry(left, top, px(entry.left + entry.width) - left, px(entry.top + entry.height) - top);
  }
  panel.clientSize = QSize(px(kClientWidth), px(kClientHeight));
}

}  // namespace

Panel buildPanel(QWidget& window, const std::string& groupSeparator) {
  Panel panel;
  buildControls(window, panel);
  placeControls(panel, groupSeparator);
  return panel;
}

}  // namespace pellorin::ui
