#include "ui/shell/window_manager.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWindow>

namespace tq::ui {

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return result;
}

xcb_connection_t* x11Connection() {
  // Other platforms (offscreen, Wayland) may still answer for X11, without
  // a connection.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

}  // namespace

void setAllWorkspaces(QWindow* window, bool on) {
  xcb_connection_t* connection = x11Connection();
  if (!connection || !window || !window->handle()) return;
  const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
  const xcb_atom_t current = atom(connection, "_NET_CURRENT_DESKTOP");
  if (desktop == XCB_ATOM_NONE) return;
  const xcb_window_t root = rootOf(connection);

  // Unpinned, the window goes back to the workspace in front of the user.
  uint32_t target = 0xFFFFFFFF;
  if (!on) {
    target = 0;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, current, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (reply && xcb_get_property_value_length(reply) == 4) {
      target = *static_cast<uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
  }

  const auto id = static_cast<xcb_window_t>(window->winId());
  if (!window->isVisible()) {
    // Before mapping, the window says where it wants to be; managers read
    // the property when they take it on.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &target);
    xcb_flush(connection);
    return;
  }
  // A mapped window moves only when the manager is asked through the root.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = desktop;
  event.data.data32[0] = target;
  event.data.data32[1] = 1;  // a normal application
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

bool xembedTrayPresent() {
  xcb_connection_t* connection = x11Connection();
  if (!connection) return false;
  // Screen 0: with RandR one X screen spans every monitor.
  const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S0");
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = reply && reply->owner != XCB_NONE;
  std::free(reply);
  return owned;
}

}  // namespace tq::ui
