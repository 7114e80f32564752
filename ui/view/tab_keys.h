// Tab and Shift+Tab in a meter view's window, handed to the view before the
// focused control sees them: the QML root's `moveFocus(forward)` decides
// where the focus goes, since Qt's own tab chain follows the item tree,
// which a list does not keep in the order it shows. Where moveFocus returns
// false (a menu or a popover has the focus) the key goes on as usual.
#pragma once

class QQuickItem;

namespace tq::ui {

// Routes the keys of `root`'s window, now and whenever `root` moves to
// another window, for as long as `root` lives.
void routeTabKeys(QQuickItem* root);

}  // namespace tq::ui
