#include "ui/window_system/activation.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include "ui/window_system/startup_notification.h"

namespace pellorin::ui {
namespace {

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

void endStartup(xcb_connection_t* connection, xcb_window_t root, const ActivationToken& id) {
  std::map<std::string_view, xcb_atom_t> atoms;  // a round trip for each type, not each piece
  for (const XMessagePiece& piece : startupMessagePieces(startupRemoveMessage(id))) {
    auto [known, added] = atoms.try_emplace(piece.type, XCB_ATOM_NONE);
    if (added) known->second = atom(connection, piece.type);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = root;
    event.type = known->second;
    static_assert(sizeof event.data.data8 == XMessagePiece::kSize);
    std::memcpy(event.data.data8, piece.bytes.data(), XMessagePiece::kSize);
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
  }
}

// True when the request went out at the token's time; false leaves it to Qt.
bool activateOnX11(QWidget& window, const ActivationToken& id) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return false;
  xcb_connection_t* connection = x11->connection();
  const auto target = static_cast<xcb_window_t>(window.winId());
  const xcb_window_t root = rootOf(connection, target);
  if (root == XCB_WINDOW_NONE) return false;

  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, target, atom(connection, "_NET_STARTUP_ID"),
                      atom(connection, "UTF8_STRING"), 8, static_cast<uint32_t>(id.size()), id.bytes().constData());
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

void activateFor(QWidget& window, const std::optional<ActivationToken>& token) {
  const QString platform = QGuiApplication::platformName();
  if (token && platform == QLatin1String("xcb")) {
    if (activateOnX11(window, *token)) return;
  } else if (token && platform.startsWith(QLatin1String("wayland"))) {
    qputenv("XDG_ACTIVATION_TOKEN", token->bytes());
    window.activateWindow();
    qunsetenv("XDG_ACTIVATION_TOKEN");  // taken by the request, or of no use to another
    return;
  }
  window.activateWindow();
}

}  // namespace pellorin::ui
