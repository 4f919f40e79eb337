// The settings panel, built from the layout table (ui/layout.h).
//
// Every control of the table is made in the window, in tab order, and placed at one scale
// for all: the smallest that shows each caption, the largest field value and the widest
// figure a save allows whole, so that the table's alignments survive any font.
#pragma once

#include <array>
#include <string>

#include <QSize>

#include "core/display.h"
#include "core/target.h"
#include "ui/layout.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace pellorin::ui {

struct Panel {
  std::array<QWidget*, kLayout.size()> controls{};  // by row of the layout table
  std::array<QLineEdit*, kFieldCount> txtDay{};
  std::array<QRadioButton*, kModeCount> optCnt{};
  QLineEdit* txtPreview = nullptr;
  QPushButton* cmdMin = nullptr;
  QPushButton* cmdExit = nullptr;
  double scale = 1.0;  // of the table's twips (1 = 15 twips a pixel)
  QSize clientSize;    // the window's, at that scale
};

// Builds the panel in `window`; the figure's group separator decides the widest figure.
Panel buildPanel(QWidget& window, const std::string& groupSeparator);

}  // namespace pellorin::ui
