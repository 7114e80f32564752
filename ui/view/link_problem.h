// How the views open a link, and the short-lived line that tells the user a
// page could not be opened, shown near the link until it times out or the
// next link opens. Main thread only.
#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

namespace tq::ui {

// Opens `url` in the user's browser; calls `failed`, at once or later, when
// the page could not be opened.
using OpenLink = std::function<void(const QUrl& url, std::function<void()> failed)>;

// The desktop's browser (app/browser.h); `failed` is dropped once `context`
// is gone.
OpenLink browserOpener(const QObject* context);

class LinkProblem : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kShownFor{8};

  explicit LinkProblem(QObject* parent = nullptr);

  // The line while shown, else empty.
  QString text() const { return text_; }

  // Opens `url` through `open`, first taking down a line still shown.
  void open(const OpenLink& open, const QUrl& url);

 signals:
  void changed();

 private:
  void set(const QString& text);

  QString text_;
  QTimer expiry_;
};

}  // namespace tq::ui
