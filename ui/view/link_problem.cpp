/*
 * Hands a link to an opener and, if that reports failure, holds a message for kShownFor before
 * blanking it.
 */
#include "ui/view/link_problem.h"

#include <QPointer>

#include "app/browser.h"
#include "ui/presentation/meter_texts.h"
#include "ui/view/qt_text.h"

namespace tq::ui {

OpenLink browserOpener(const QObject* context) {
  return [context](const QUrl& url, std::function<void()> failed) {
    if (!openInBrowser(url, context, failed)) failed();
  };
}

LinkProblem::LinkProblem(QObject* parent) : QObject(parent) {
  expiry_.setSingleShot(true);
  expiry_.setInterval(kShownFor);
  connect(&expiry_, &QTimer::timeout, this, [this] { set(QString()); });
}

void LinkProblem::open(const OpenLink& open, const QUrl& url) {
  set(QString());
  if (!open) return;
  QPointer<LinkProblem> self(this);
  open(url, [self] {
    if (!self) return;
    self->set(qs(pageNotOpened()));
    // Starting a running timer begins its count again, so a new failure gets its full time even
    // while an earlier countdown is still running.
    self->expiry_.start();
  });
}

void LinkProblem::set(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit changed();
}

}  // namespace tq::ui
