#include "ui/activation.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

namespace pellorin::ui {
namespace {

std::optional<xcb_timestamp_t> timeOfStartup(const QByteArray& id) {
  const qsizetype at = id.lastIndexOf("_TIME");
  if (at < 0) return std::nullopt;
  const char* first = id.constData() + at + 5;
  const char* last = id.constData() + id.size();
  xcb_timestamp_t time = 0;
  const auto [end, error] = std::from_chars(first, last, time);
  if (error != std::errc() || end != last || time == 0) return std::nullopt;
  return time;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return found;
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window) {
  xcb_query_tree_reply_t* reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
  const xcb_window_t root = reply != nullptr ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
  std::free(reply);
  return root;
}

// The startup notification's "remove" message, in the 20-byte pieces it travels in.
void endStartup(xcb_connection_t* connection, xcb_window_t root, const QByteArray& id) {
  QByteArray message = "remove: ID=";
  for (const char c : id) {
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  message += '\0';
  const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
  for (qsizetype sent = 0; sent < message.size(); sent += 20) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = root;
    event.type = sent == 0 ? begin : more;
    std::memcpy(event.data.data8, message.constData() + sent, static_cast<std::size_t>(std::min<qsizetype>(20, message.size() - sent)));
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
  }
}

// True when the request went out at the token's time; false leaves it to Qt.
bool activateOnX11(QWidget& window, const QByteArray& id) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return false;
  xcb_connection_t* connection = x11->connection();
  const auto target = static_cast<xcb_window_t>(window.winId());
  const xcb_window_t root = rootOf(connection, target);
  if (root == XCB_WINDOW_NONE) return false;

  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, target, atom(connection, "_NET_STARTUP_ID"),
                      atom(connection, "UTF8_STRING"), 8, static_cast<uint32_t>(id.size()), id.constData());
  const std::optional<xcb_timestamp_t> time = timeOfStartup(id);
  if (time) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = atom(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1;  // from an application
    event.data.data32[1] = *time;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
  }
  endStartup(connection, root, id);
  xcb_flush(connection);
  return time.has_value();
}

}  // namespace

void activateFor(QWidget& window, const QString& token) {
  const QByteArray bytes = token.toLatin1();
  const QString platform = QGuiApplication::platformName();
  if (!bytes.isEmpty() && platform == QLatin1String("xcb")) {
    if (activateOnX11(window, bytes)) return;
  } else if (!bytes.isEmpty() && platform.startsWith(QLatin1String("wayland"))) {
    qputenv("XDG_ACTIVATION_TOKEN", bytes);
    window.activateWindow();
    qunsetenv("XDG_ACTIVATION_TOKEN");  // taken by the request, or of no use to another
    return;
  }
  window.activateWindow();
}

}  // namespace pellorin::ui
