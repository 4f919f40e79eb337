#pragma once

#include <QString>

class QMessageBox;

namespace pellorin {

// The title every message box of the program bears.
inline constexpr char kApplicationTitle[] = "Quillmere";

// Shows a box with an exclamation icon, the prompt and a single OK button, modal to the
// application, and returns at once; the box deletes itself when closed. It has no parent
// window, so it shows even while the program's window is minimized.
QMessageBox* showExclamation(const QString& prompt);

}  // namespace pellorin
