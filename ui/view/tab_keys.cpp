/*
 * Filters a window's key presses ahead of the focused item and lets the root's QML function move
 * the focus, following the root from window to window.
 */
#include "ui/view/tab_keys.h"

#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

namespace tq::ui {

namespace {

class TabKeys : public QObject {
 public:
  explicit TabKeys(QQuickItem* root) : QObject(root), root_(root) {
    connect(root, &QQuickItem::windowChanged, this, &TabKeys::watch);
    watch(root->window());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+Tab and Alt+Tab belong to others (the window manager, a
    // control's own use).
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // Shift+Tab can arrive as Backtab or as Tab with Shift held; both mean backward.
    const bool backward = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (!backward && key->key() != Qt::Key_Tab) return false;
    // An untyped QML function takes and returns variants.
    QVariant moved;
    QMetaObject::invokeMethod(root_, "moveFocus", Q_RETURN_ARG(QVariant, moved), Q_ARG(QVariant, QVariant(!backward)));
    // If the call fails, `moved` stays invalid and reads as false, so the key goes on.
    return moved.toBool();
  }

 private:
  void watch(QQuickWindow* window) {
    // The QPointer is null once the old window is destroyed.
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
  }

  QQuickItem* root_;
  QPointer<QQuickWindow> window_;
};

}  // namespace

void routeTabKeys(QQuickItem* root) {
  // Owned by `root` as its child, and deleted with it.
  if (root) new TabKeys(root);
}

}  // namespace tq::ui
