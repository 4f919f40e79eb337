#include "desktop/desktop_figure.h"

#include <atomic>
#include <utility>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLocale>
#include <QTimer>

#include "core/figure_count.h"
#include "desktop/bus_connector.h"
#include "desktop/dbus_menu.h"
#include "desktop/icon_theme.h"
#include "desktop/launcher_entry.h"
#include "desktop/session_bus_address.h"
#include "desktop/status_item.h"
#include "desktop/watcher_registration.h"
#include "runtime/autostart.h"
#include "runtime/locale_format.h"

namespace pellorin {
namespace {

std::atomic<int> instances{0};

}  // namespace

DesktopFigure::DesktopFigure(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  const int number = ++instances;
  connectionName_ = QStringLiteral("pellorin-desktop-figure-%1").arg(number);
  serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(number);
  if (options_.iconName.isEmpty()) options_.iconName = options_.appId;
  // Started from the event loop, so the window shows its first figure first.
  QTimer::singleShot(0, this, &DesktopFigure::startConnecting);
}

DesktopFigure::~DesktopFigure() {
  const bool ended = finish();
  if (!connection_) return;
  for (const char* path : {StatusItem::kPath, DbusMenu::kPath, LauncherEntry::kPath}) {
    connection_->unregisterObject(QLatin1String(path));
  }
  // Deleted in its own thread, after what it still has to send; a thread that ends
  // deletes what is left to delete first.
  if (outbox_ != nullptr) outbox_->deleteLater();
  if (ended) QDBusConnection::disconnectFromBus(connectionName_);
}

bool DesktopFigure::finish() { return connector_ == nullptr || connector_->finish(); }

void DesktopFigure::startConnecting() {
  const QString address = options_.busAddress.isEmpty() ? sessionBusAddress() : options_.busAddress;
  if (address.isEmpty()) return;
  connector_ = std::make_unique<BusConnector>(
      address, connectionName_,
      [](const QDBusConnection& connection) -> std::unique_ptr<QObject> { return WatcherSignals::subscribe(connection); },
      this, [this] { attach(); });
}

void DesktopFigure::attach() {
  std::optional<BusConnector::Connected> connected = connector_->take();
  if (!connected) return;
  connection_ = connected->connection;
  std::unique_ptr<WatcherSignals> heard(qobject_cast<WatcherSignals*>(connected->subscriptions.release()));

  StatusItem::registerTypes();
  DbusMenu::registerTypes();
  // Qt sends every message from its bus thread, woken once for each message handed to it
  // from here; the messages of a figure change go there together, so it wakes once.
  // The item and the badge stay in this thread: answered from Qt's bus thread at once,
  // GNOME Shell's AppIndicator extension failed to set up every other new item.
  if (const QObject* busService = connection_->interface(); busService != nullptr) {
    outbox_ = new QObject;
    outbox_->moveToThread(busService->thread());
  }
  const IconSource icon = iconSource(options_.iconName, options_.icon, options_.iconFolder);
  item_ = new StatusItem({options_.appId, options_.title, options_.iconName, icon.pixmaps,
                          QLatin1String(DbusMenu::kPath), icon.themePath},
                         this);
  badge_ = new LauncherEntry(options_.appId, this);
  if (options_.groupSeparator.empty()) options_.groupSeparator = localeGroupSeparator();
  showFigure();
  const AutostartEntry autostart{
      options_.autostartFolder.isEmpty() ? defaultAutostartFolder() : options_.autostartFolder, options_.appId,
      options_.title, options_.autostartExec};
  menu_ = new DbusMenu(*connection_, autostart, this);
  connect(item_, &StatusItem::activateRequested, this, &DesktopFigure::activateRequested);
  // A host that gives a token before a menu click gives it to the item, the menu's owner.
  connect(menu_, &DbusMenu::settingsRequested, this, [this] { emit settingsRequested(item_->takeActivationToken()); });
  connect(menu_, &DbusMenu::exitRequested, this, &DesktopFigure::exitRequested);
  // Qt checks each call against the adaptors' slots before it reaches them, and answers
  // Properties and Introspect from the adaptors; the objects' own slots run in this thread.
  for (const auto& [path, object] : {std::pair<const char*, QObject*>{StatusItem::kPath, item_},
                                     {DbusMenu::kPath, menu_},
                                     {LauncherEntry::kPath, badge_}}) {
    connection_->registerObject(QLatin1String(path), object, QDBusConnection::ExportAdaptors);
  }
  registration_ = new WatcherRegistration(*connection_, serviceName_, std::move(heard), this);
  registration_->start();
}

void DesktopFigure::setFigure(const QString& figure, const QDateTime& target) {
  if (figure == figure_ && target == target_) return;
  if (target != target_) {
    target_ = target;
    targetText_ = target.isValid() ? QLocale::system().toString(target, QLocale::ShortFormat) : QString();
  }
  figure_ = figure;
  if (item_ != nullptr) showFigure();
}

// The tooltip leaves the figure out: Plasma's tray reads the whole item again after each
// new tooltip and makes its icons anew, and a tooltip renewed every second cost plasmashell
// and the X server some 90 s of CPU an hour. The label and the badge carry the figure.
void DesktopFigure::showFigure() {
  QList<QDBusMessage> news = item_->show(figure_, targetText_.isEmpty() ? figure_ : targetText_);
  if (auto update = badge_->show(figureCount(figure_.toStdString(), options_.groupSeparator))) news.append(*update);
  if (news.isEmpty()) return;
  if (outbox_ == nullptr) {
    for (const QDBusMessage& message : news) connection_->send(message);
    return;
  }
  QMetaObject::invokeMethod(
      outbox_,
      [connection = *connection_, news] {
        for (const QDBusMessage& message : news) connection.send(message);
      },
      Qt::QueuedConnection);
}

}  // namespace pellorin
