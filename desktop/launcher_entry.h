// The dock badge: com.canonical.Unity.LauncherEntry.
//
// A dock listens for Update signals from anyone and matches them to its icons by the
// desktop entry named in the application URI; a dock that starts later asks with Query.
// The badge's count is the figure's leading whole number (core/figure_count.h).
#pragma once

#include <optional>

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>

#include "core/figure_count.h"

namespace pellorin {

class LauncherEntry final : public QDBusVirtualObject {
  Q_OBJECT

 public:
  static constexpr char kPath[] = "/LauncherEntry";
  static constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";

  // appId names the desktop entry: application://<appId>.desktop.
  explicit LauncherEntry(const QString& appId, QObject* parent = nullptr);

  // The Update signal that tells the docks of the first count, and then of each change of
  // the count or its visibility, for the caller to send; nothing when the docks know it.
  std::optional<QDBusMessage> show(FigureCount count);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QVariantMap properties() const;

  QString appUri_;
  FigureCount count_;
  bool told_ = false;
};

}  // namespace pellorin
