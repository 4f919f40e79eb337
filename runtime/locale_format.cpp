#include "runtime/locale_format.h"

#include <QLocale>

namespace pellorin {

std::string localeGroupSeparator() {
  const QString separator = QLocale::system().groupSeparator();
  return separator.isEmpty() ? std::string(",") : separator.toStdString();
}

}  // namespace pellorin
