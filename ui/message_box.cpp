#include "ui/message_box.h"

#include <QMessageBox>

namespace pellorin {

QMessageBox* showExclamation(const QString& prompt) {
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kApplicationTitle), prompt,
                              QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
  return box;
}

}  // namespace pellorin
