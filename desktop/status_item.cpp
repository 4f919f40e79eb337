#include "desktop/status_item.h"

#include <utility>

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

// org.kde.StatusNotifierItem. Its properties are read in the item's thread, the window's:
// the item changes only there.
class StatusItemAdaptor final : public bus::Adaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_CLASSINFO("D-Bus Introspection",
              "  <interface name=\"org.kde.StatusNotifierItem\">\n"
              "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
              "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
              "    <property name=\"IconThemePath\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
              "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
              "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
              "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
              "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
              "    <property name=\"XAyatanaLabel\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"XAyatanaLabelGuide\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"XAyatanaOrderingIndex\" type=\"u\" access=\"read\"/>\n"
              "    <method name=\"Activate\">\n"
              "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
              "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <method name=\"SecondaryActivate\">\n"
              "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
              "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <method name=\"ContextMenu\">\n"
              "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
              "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <method name=\"Scroll\">\n"
              "      <arg name=\"delta\" type=\"i\" direction=\"in\"/>\n"
              "      <arg name=\"orientation\" type=\"s\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <method name=\"ProvideXdgActivationToken\">\n"
              "      <arg name=\"token\" type=\"s\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <signal name=\"NewTitle\"/>\n"
              "    <signal name=\"NewIcon\"/>\n"
              "    <signal name=\"NewAttentionIcon\"/>\n"
              "    <signal name=\"NewOverlayIcon\"/>\n"
              "    <signal name=\"NewToolTip\"/>\n"
              "    <signal name=\"NewStatus\">\n"
              "      <arg name=\"status\" type=\"s\"/>\n"
              "    </signal>\n"
              "    <signal name=\"XAyatanaNewLabel\">\n"
              "      <arg name=\"label\" type=\"s\"/>\n"
              "      <arg name=\"guide\" type=\"s\"/>\n"
              "    </signal>\n"
              "  </interface>\n")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(qint32 WindowId READ windowId)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(pellorin::IconPixmapList IconPixmap READ iconPixmap)
  Q_PROPERTY(QString IconThemePath READ iconThemePath)
  Q_PROPERTY(QString OverlayIconName READ none)
  Q_PROPERTY(pellorin::IconPixmapList OverlayIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionIconName READ none)
  Q_PROPERTY(pellorin::IconPixmapList AttentionIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ none)
  Q_PROPERTY(pellorin::ToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
  Q_PROPERTY(QString XAyatanaLabel READ label)
  Q_PROPERTY(QString XAyatanaLabelGuide READ guide)
  Q_PROPERTY(quint32 XAyatanaOrderingIndex READ orderingIndex)

 public:
  explicit StatusItemAdaptor(StatusItem* item) : bus::Adaptor(item, item), item_(item) {}

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return item_->look_.id; }
  QString title() const { return item_->look_.title; }
  QString status() const { return QStringLiteral("Active"); }
  qint32 windowId() const { return 0; }
  QString iconName() const { return item_->look_.iconName; }
  IconPixmapList iconPixmap() const { return item_->look_.pixmaps; }
  QString iconThemePath() const { return item_->look_.iconThemePath; }
  QString none() const { return {}; }
  IconPixmapList noPixmaps() const { return {}; }
  // The tooltip names its icon and carries no pictures: hosts read the whole item many
  // times, and the pictures alone would be 14 KB a time. A host that cannot find the icon
  // by name has the item's own pictures, where it has any.
  ToolTip toolTip() const { return {item_->look_.iconName, {}, item_->look_.title, item_->toolTipText_}; }
  bool itemIsMenu() const { return false; }
  QDBusObjectPath menu() const { return QDBusObjectPath(item_->look_.menuPath); }
  QString label() const { return item_->label_; }
  QString guide() const { return item_->guide_; }
  quint32 orderingIndex() const { return 0; }

 public slots:
  // A middle click (SecondaryActivate) also restores the window: GNOME's extension opens
  // the menu on a left click, so that is how its users reach the window. Where the click
  // was does not matter, so any x and y will do.
  void Activate(qint32 /*x*/, qint32 /*y*/) { emit item_->activateRequested(item_->takeActivationToken()); }
  void SecondaryActivate(qint32 /*x*/, qint32 /*y*/) { emit item_->activateRequested(item_->takeActivationToken()); }
  // Shows nothing: the item has a menu of its own, which hosts draw themselves.
  void ContextMenu(qint32 /*x*/, qint32 /*y*/) {}
  // Scrolling changes nothing; the orientation is still checked, as the only word a
  // caller could get wrong. KDE's own items take it in any case.
  void Scroll(qint32 /*delta*/, const QString& orientation) {
    if (orientation.compare(QLatin1String("vertical"), Qt::CaseInsensitive) != 0 &&
        orientation.compare(QLatin1String("horizontal"), Qt::CaseInsensitive) != 0) {
      refuse(QStringLiteral("The orientation is \"vertical\" or \"horizontal\""));
    }
  }
  // Sent by a Wayland host just before Activate, for the window to raise itself with. It
  // goes on to the window manager, so only what the one rule of a token allows is kept.
  void ProvideXdgActivationToken(const QString& token) {
    std::optional<ActivationToken> taken = ActivationToken::fromText(token);
    if (!taken) {
      refuse(QStringLiteral("An activation token is 1 to %1 printable ASCII characters")
                 .arg(ActivationToken::kMaxSize));
      return;
    }
    item_->activationToken_ = std::move(taken);
  }

 signals:
  // The interface's signals, never emitted: each emitted signal would wake Qt's bus thread
  // once, so the signals of one figure change leave together as prebuilt messages, in one
  // hand-over (DesktopFigure::showFigure).
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);
  void XAyatanaNewLabel(const QString& label, const QString& guide);

 private:
  StatusItem* item_;
};

StatusItem::StatusItem(Look look, QObject* parent) : QObject(parent), look_(std::move(look)) {
  new StatusItemAdaptor(this);
}

QString StatusItem::takeActivationToken() {
  const QString token = activationToken_ ? activationToken_->text() : QString();
  activationToken_.reset();
  return token;
}

}  // namespace pellorin

#include "status_item.moc"
