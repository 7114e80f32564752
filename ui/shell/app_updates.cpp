#include "ui/shell/app_updates.h"

#include "app/app_config.h"

namespace tq::ui {

AppUpdates::AppUpdates(QString feedURL, QObject* parent)
    : QObject(parent), feedURL_(feedURL.isEmpty() ? QString::fromUtf8(build::kUpdateFeedURL) : feedURL) {}

void AppUpdates::start() {
  if (started_) return;
  started_ = true;
  // No feed: updates are off for this run, silently. A feed without an
  // updater to hand it to is treated the same way: there is nothing that
  // could check or install, so the menu must not offer it.
  if (feedURL_.isEmpty()) return;
}

void AppUpdates::setAutomaticUpdates(bool on) {
  if (on == automaticUpdates_) return;
  automaticUpdates_ = on;
  emit automaticUpdatesChanged();
}

void AppUpdates::checkForUpdates() {}

}  // namespace tq::ui
