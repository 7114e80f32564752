// What the toolkit does not offer on X11: showing a window on every workspace
// and asking whether an XEmbed tray runs. Elsewhere (Wayland, offscreen) the
// first does nothing and the second says no.
#pragma once

class QWindow;

namespace tq::ui {

// Sets the window's workspace before it is mapped and asks the manager to
// move it once it is; managers that ignore the request leave it where it is.
void setAllWorkspaces(QWindow* window, bool on);

// Whether a tray owns this screen's _NET_SYSTEM_TRAY selection.
bool xembedTrayPresent();

}  // namespace tq::ui
