// What the objects Pellorin puts on the session bus share: an adaptor that can refuse a
// call.
//
// Each object is a QObject in the window's thread with one QDBusAbstractAdaptor per
// interface, registered with QDBusConnection::registerObject. Qt then matches a call's
// signature to a slot before anything of ours runs (a call of any other signature gets
// org.freedesktop.DBus.Error.UnknownMethod) and answers Get, GetAll and Set of
// org.freedesktop.DBus.Properties and Introspect from the adaptor's properties and its
// introspection text. What the types cannot say (an id we do not have, an array too long,
// a word we do not know) the adaptor checks and answers with InvalidArgs.
//
// Qt names the call being handled to the adaptor's object, not to the adaptor, so the
// objects are the QDBusContext: slot types are named the way Qt looks them up by name
// (QList<int>, not an alias), or a call never finds its slot.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QString>

namespace pellorin::bus {

// The longest array or text a caller may hand any method; hosts send a handful of ids or
// property names, as our menu has five entries.
inline constexpr qsizetype kMaxArgumentItems = 256;

class Adaptor : public QDBusAbstractAdaptor {
  Q_OBJECT

 protected:
  // object: the object on the bus, which is also the context Qt sets for each call.
  Adaptor(QObject* object, const QDBusContext* context) : QDBusAbstractAdaptor(object), context_(context) {}

  // Answers the call being handled with org.freedesktop.DBus.Error.InvalidArgs. The slot
  // then returns what it likes: Qt sends no reply of its own.
  void refuse(const QString& why);

 private:
  const QDBusContext* context_;
};

}  // namespace pellorin::bus
