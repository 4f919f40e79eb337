#include "desktop/bus_object.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace pellorin::bus {

void Adaptor::refuse(const QString& why) {
  context_->setDelayedReply(true);
  const QDBusMessage& call = context_->message();
  if (call.isReplyRequired()) context_->connection().send(call.createErrorReply(QDBusError::InvalidArgs, why));
}

}  // namespace pellorin::bus
