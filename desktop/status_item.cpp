#include "desktop/status_item.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QIcon>
#include <QImage>
#include <QtEndian>

#include "desktop/bus_object.h"

namespace pellorin {
namespace {

// Hosts size the label by its guide so that it does not jump as digits change: the figure
// with every digit a zero is as wide as any figure of its length.
QString guideFor(const QString& label) {
  QString guide = label;
  for (QChar& c : guide) {
    if (c.isDigit()) c = QLatin1Char('0');
  }
  return guide;
}

QDBusMessage itemSignal(const QString& name, const QVariantList& arguments = {}) {
  QDBusMessage message =
      QDBusMessage::createSignal(QLatin1String(StatusItem::kPath), QLatin1String(StatusItem::kInterface), name);
  message.setArguments(arguments);
  return message;
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap) {
  argument.beginStructure();
  argument << pixmap.width << pixmap.height << pixmap.bytes;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap) {
  argument.beginStructure();
  argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& toolTip) {
  argument.beginStructure();
  argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& toolTip) {
  argument.beginStructure();
  argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
  argument.endStructure();
  return argument;
}

IconPixmapList iconPixmaps(const QIcon& icon) {
  IconPixmapList pixmaps;
  if (icon.isNull()) return pixmaps;
  for (const int size : {16, 32, 48}) {
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    IconPixmap pixmap{image.width(), image.height(), {}};
    pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.bytes.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x, out += 4) qToBigEndian(row[x], out);
    }
    pixmaps.append(pixmap);
  }
  return pixmaps;
}

void StatusItem::registerTypes() {
  qDBusRegisterMetaType<IconPixmap>();
  qDBusRegisterMetaType<IconPixmapList>();
  qDBusRegisterMetaType<ToolTip>();
}

StatusItem::StatusItem(Look look, QObject* parent) : QDBusVirtualObject(parent), look_(std::move(look)) {}

QList<QDBusMessage> StatusItem::show(const QString& label, const QString& toolTipText) {
  QList<QDBusMessage> news;
  if (label != label_) {
    label_ = label;
    guide_ = guideFor(label);
    news.append(itemSignal(QStringLiteral("XAyatanaNewLabel"), {label_, guide_}));
  }
  if (toolTipText != toolTipText_) {
    toolTipText_ = toolTipText;
    news.append(itemSignal(QStringLiteral("NewToolTip")));
  }
  return news;
}

QVariantMap StatusItem::properties() const {
  // The tooltip names its icon but carries no pictures: hosts read it again each time it
  // changes, which is each second when counting seconds, and the pictures alone would be
  // 14 KB a time. A host without the theme icon has the item's own pictures.
  const ToolTip toolTip{look_.iconName, {}, look_.title, toolTipText_};
  return {
      {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
      {QStringLiteral("Id"), look_.id},
      {QStringLiteral("Title"), look_.title},
      {QStringLiteral("Status"), QStringLiteral("Active")},
      {QStringLiteral("WindowId"), qint32{0}},
      {QStringLiteral("IconName"), look_.iconName},
      {QStringLiteral("IconPixmap"), QVariant::fromValue(look_.pixmaps)},
      {QStringLiteral("IconThemePath"), look_.iconThemePath},
      {QStringLiteral("OverlayIconName"), QString()},
      {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(IconPixmapList())},
      {QStringLiteral("AttentionIconName"), QString()},
      {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(IconPixmapList())},
      {QStringLiteral("AttentionMovieName"), QString()},
      {QStringLiteral("ToolTip"), QVariant::fromValue(toolTip)},
      {QStringLiteral("ItemIsMenu"), false},
      {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(look_.menuPath))},
      {QStringLiteral("XAyatanaLabel"), label_},
      {QStringLiteral("XAyatanaLabelGuide"), guide_},
      {QStringLiteral("XAyatanaOrderingIndex"), quint32{0}},
  };
}


bool StatusItem::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString interface = message.interface();
  const QString member = message.member();
  const QVariantList arguments = message.arguments();

  if (interface == QLatin1String(bus::kPropertiesInterface)) {
    return bus::answerProperties(connection, message, QLatin1String(kInterface), properties());
  }
  if (interface != QLatin1String(kInterface) && !interface.isEmpty()) return false;

  // A middle click (SecondaryActivate) also restores the window: GNOME's extension opens
  // the menu on a left click, so that is how its users reach the window. ContextMenu
  // shows nothing: the item has a menu of its own, which hosts draw themselves.
  if (member == QLatin1String("Activate") || member == QLatin1String("SecondaryActivate")) {
    bus::reply(connection, message);
    emit activateRequested();
    return true;
  }
  if (member == QLatin1String("ContextMenu") || member == QLatin1String("Scroll") ||
      member == QLatin1String("ProvideXdgActivationToken")) {
    bus::reply(connection, message);
    return true;
  }
  return false;
}

QString StatusItem::introspect(const QString&) const {
  return QStringLiteral(R"xml(  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
    <signal name="XAyatanaNewLabel">
      <arg name="label" type="s"/>
      <arg name="guide" type="s"/>
    </signal>
  </interface>
)xml") + bus::propertiesIntrospection();
}

}  // namespace pellorin
