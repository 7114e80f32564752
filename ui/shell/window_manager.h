// What the toolkit does not offer for top-level windows: asking an X11 window
// manager to show a window on every workspace. Does nothing elsewhere
// (Wayland, offscreen) and with managers that ignore the request.
#pragma once

class QWindow;

namespace tq::ui {

void setAllWorkspaces(QWindow* window, bool on);

}  // namespace tq::ui
