/*
 * Offers the tray icon by one of two routes and turns clicks and menu entries into signals for the
 * application. A StatusNotifierItem is preferred; an XEmbed QSystemTrayIcon is made when first
 * needed, and both share one menu. followHosts chooses the route, prompted by the item's signal
 * and a timer, and reports whether either is available. Separately, update redraws picture,
 * tooltip and label from the meter's label, the dark setting and the desktop name.
 */
#include "ui/shell/tray_icon.h"

#include <QGuiApplication>
#include <QPalette>

#include "ui/presentation/meter_texts.h"
#include "ui/shell/brand_mark.h"
#include "ui/shell/tray_icon_image.h"
#include "ui/shell/window_manager.h"

namespace tq::ui {

namespace {

// "12 prompts" -> "12"; "1,234 prompts" -> "1,234". Empty without a label.
QString countOf(const QString& todayLabel) {
  const qsizetype space = todayLabel.indexOf(QLatin1Char(' '));
  // A label without a space also gives an empty count.
  return space < 0 ? QString() : todayLabel.left(space);
}

// Compares whole entries of a colon-separated list, ignoring case: "ubuntu:GNOME" matches "GNOME",
// while "X-GNOME" does not. An unset variable has no entries and gives false.
bool desktopIsOneOf(const QString& desktops, std::initializer_list<const char*> names) {
  for (const QString& desktop : desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    for (const char* name : names) {
      if (desktop.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

}  // namespace

bool TrayIcon::desktopShowsLabels(const QString& desktops) {
  // GNOME's AppIndicator extension, Ubuntu's and Unity's panels and Budgie's
  // tray draw the label; Plasma, Xfce, LXQt and the XEmbed trays ignore it,
  // so there the count stays in the icon.
  return desktopIsOneOf(desktops, {"GNOME", "Unity", "ubuntu", "Budgie"});
}

// The desktop can only turn the answer to dark: with a light appearance "ubuntu:GNOME" gives true
// and "KDE" false.
bool TrayIcon::panelIsDark(const QString& desktops, bool appearanceDark) {
  // GNOME's and Unity's top bars are dark whatever the colour scheme.
  return appearanceDark || desktopIsOneOf(desktops, {"GNOME", "Unity", "ubuntu"});
}

TrayIcon::TrayIcon(Meter* meter, Appearance* appearance, QObject* parent)
    : QObject(parent),
      meter_(meter),
      appearance_(appearance),
      desktops_(qEnvironmentVariable("XDG_CURRENT_DESKTOP")),
      item_(QStringLiteral("tallyquill"), &menu_) {
  QAction* open = menu_.addAction(QStringLiteral("Open Tallyquill"));
  QAction* popOut = menu_.addAction(QStringLiteral("Pop Out"));
  menu_.addSeparator();
  QAction* quit = menu_.addAction(QStringLiteral("Quit Tallyquill"));
  connect(open, &QAction::triggered, this, [this] { emit openRequested(QRect()); });
  connect(popOut, &QAction::triggered, this, &TrayIcon::popOutRequested);
  connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
  updateMenuColours();
  connect(appearance_, &Appearance::darkChanged, this, &TrayIcon::updateMenuColours);

  item_.setTitle(QStringLiteral("Tallyquill"));
  // The click position is dropped and an empty rectangle sent; only the XEmbed icon supplies its
  // geometry.
  connect(&item_, &StatusNotifierItem::activated, this, [this] { emit openRequested(QRect()); });
  connect(&item_, &StatusNotifierItem::shownChanged, this, &TrayIcon::followHosts);
  connect(meter_, &Meter::todayLabelChanged, this, &TrayIcon::update);
  connect(appearance_, &Appearance::darkChanged, this, &TrayIcon::update);

  // An XEmbed tray tells nothing over D-Bus; asking X is cheap.
  xembedWatch_.setInterval(3000);
  connect(&xembedWatch_, &QTimer::timeout, this, &TrayIcon::followHosts);
  xembedWatch_.start();
  update();
  // Called directly because item_ may have become shown during its own construction, before the
  // connection above existed.
  followHosts();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::followHosts() {
  bool available = item_.shown();
  if (available) {
    if (xembed_) xembed_->hide();
  } else if (xembedTrayPresent()) {
    // Made once and afterwards only hidden, so a returning tray reuses it.
    if (!xembed_) {
      xembed_ = std::make_unique<QSystemTrayIcon>();
      xembed_->setContextMenu(&menu_);
      connect(xembed_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
          emit openRequested(xembed_->geometry());
        }
      });
      // The new icon has no picture yet, and update() fills it only once xembed_ is set, so this
      // comes before show().
      update();
    }
    xembed_->show();
    available = true;
  } else if (xembed_) {
    xembed_->hide();
  }
  if (available == available_) return;
  available_ = available;
  emit availableChanged(available);
}

void TrayIcon::update() {
  const QString label = meter_->todayLabel();
  const std::optional<std::string> today =
      label.isNull() ? std::nullopt : std::optional<std::string>(label.toStdString());
  toolTip_ = QString::fromStdString(trayAccessibilityLabel(today));
  const bool dark = panelIsDark(desktops_, appearance_->dark());
  const QString count = countOf(label);

  // Where the panel shows the label, the count is text beside a plain bolt.
  const bool labelled = desktopShowsLabels(desktops_);
  QList<QImage> images;
  // With "12 prompts", GNOME gets plain pictures and the label "12"; KDE gets pictures containing
  // 12 and an empty label.
  for (int size : {16, 22, 24, 32, 48, 64}) images.append(TrayIconImage::render(size, dark, labelled ? QString() : count));
  item_.setIcon(images);
  item_.setToolTip(toolTip_);
  item_.setLabel(labelled ? count : QString(), labelled ? count : QString());

  if (xembed_) {
    // No label stands beside an XEmbed icon, so its picture carries the count on every desktop.
    xembed_->setIcon(TrayIconImage::icon(dark, count));
    xembed_->setToolTip(toolTip_);
  }
}

void TrayIcon::updateMenuColours() {
  // The XEmbed tray's menu is ours to draw; it follows the views.
  QPalette palette = QGuiApplication::palette();
  // Each call starts from the application's palette, so leaving dark mode needs no branch of its
  // own to undo these colours.
  if (appearance_->dark()) {
    const QColor window(0x2a, 0x2e, 0x33);
    const QColor text(0xec, 0xee, 0xf0);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) palette.setColor(role, window);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, text);
    palette.setColor(QPalette::Highlight, BrandMark::accent());
    palette.setColor(QPalette::HighlightedText, QColor(0x1e, 0x1e, 0x1e));
    // setColor without a group also sets the disabled group, so the disabled shade must be applied
    // last.
    const QColor disabled(0x80, 0x86, 0x8c);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      palette.setColor(QPalette::Disabled, role, disabled);
    }
  }
  menu_.setPalette(palette);
}

}  // namespace tq::ui
