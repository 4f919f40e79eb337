// The status item: org.kde.StatusNotifierItem at /StatusNotifierItem.
//
// Its label (the Ayatana extension hosts such as GNOME's AppIndicator extension draw
// beside the icon) is the figure; its tooltip adds the target. Hosts read the properties
// when the item registers and again after each change signal, so a change is told once,
// by signal, and never waited on.
#pragma once

#include <QByteArray>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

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

class StatusItem final : public QDBusVirtualObject {
  Q_OBJECT

 public:
  static constexpr char kPath[] = "/StatusNotifierItem";
  static constexpr char kInterface[] = "org.kde.StatusNotifierItem";

  struct Look {
    QString id;
    QString title;
    QString iconName;
    IconPixmapList pixmaps;
    QString menuPath;
    QString iconThemePath;  // a folder of icon themes that holds iconName, for a program not installed
  };

  static void registerTypes();

  explicit StatusItem(Look look, QObject* parent = nullptr);

  // The label and the tooltip's text. Returns the signals that tell the hosts of each that
  // changed, for the caller to send.
  QList<QDBusMessage> show(const QString& label, const QString& toolTipText);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 signals:
  void activateRequested();

 private:
  QVariantMap properties() const;

  Look look_;
  QString label_;
  QString guide_;
  QString toolTipText_;
};

}  // namespace pellorin

Q_DECLARE_METATYPE(pellorin::IconPixmap)
Q_DECLARE_METATYPE(pellorin::ToolTip)
