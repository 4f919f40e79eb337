// The status item: org.kde.StatusNotifierItem at /StatusNotifierItem.
//
// Its label (the Ayatana extension hosts such as GNOME's AppIndicator extension draw
// beside the icon) is the figure; its tooltip adds the target. Hosts read the properties
// when the item registers and again after each change signal, so a change is told once,
// by signal, and never waited on.
//
// Any program in the session may call the item. Its interface is a QDBusAbstractAdaptor,
// so Qt checks each call's signature before it reaches us and answers the Properties and
// Introspectable interfaces itself; the item checks what the types cannot say.
#pragma once

#include <optional>

#include <QByteArray>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include "runtime/activation_token.h"

class QDBusArgument;
class QIcon;

namespace pellorin {

// One picture of the icon, (iiay): ARGB32 pixels in network byte order, row by row.
struct IconPixmap {
  qint32 width = 0;
  qint32 height = 0;
  QByteArray bytes;
};
using IconPixmapList = QList<IconPixmap>;

// (sa(iiay)ss): icon name, icon pictures, title, text.
struct ToolTip {
  QString iconName;
  IconPixmapList pixmaps;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& toolTip);

// The icon's pictures at the sizes hosts ask for most (16, 32 and 48 px).
IconPixmapList iconPixmaps(const QIcon& icon);

class StatusItemAdaptor;

class StatusItem final : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  static constexpr char kPath[] = "/StatusNotifierItem";
  static constexpr char kInterface[] = "org.kde.StatusNotifierItem";

  struct Look {
    QString id;
    QString title;
    QString iconName;
    IconPixmapList pixmaps;  // none where a host finds the icon by its name
    QString menuPath;
    QString iconThemePath;  // a folder that holds the icon by its name, besides the desktop's themes
  };

  static void registerTypes();

  explicit StatusItem(Look look, QObject* parent = nullptr);

  // The label and the tooltip's text. Returns the signals that tell the hosts of each that
  // changed, for the caller to send.
  QList<QDBusMessage> show(const QString& label, const QString& toolTipText);

  // The activation token a host gave with its last click, forgotten as it is handed on:
  // a token is good for one activation. Empty when none came.
  QString takeActivationToken();

 signals:
  // A click on the item, with the host's activation token (empty when it gave none).
  void activateRequested(const QString& activationToken);

 private:
  friend class StatusItemAdaptor;

  Look look_;
  QString label_;
  QString guide_;
  QString toolTipText_;
  std::optional<ActivationToken> activationToken_;
};

}  // namespace pellorin

Q_DECLARE_METATYPE(pellorin::IconPixmap)
Q_DECLARE_METATYPE(pellorin::ToolTip)
