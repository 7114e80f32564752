// A window showing one meter view: a QQuickView on the shared QML engine with
// MeterView.qml and the objects it binds to. The drop-down and the panel
// each own one.
#pragma once

#include <memory>

#include <QQuickView>
#include <QSize>

#include "app/meter.h"
#include "ui/shell/app_updates.h"
#include "ui/shell/appearance.h"
#include "ui/shell/autostart_entry.h"
#include "ui/view/meter_view_model.h"

class QQmlEngine;

namespace tq::ui {

// What every meter view on one engine shares.
struct ViewContext {
  QQmlEngine* engine = nullptr;
  Meter* meter = nullptr;
  AppUpdates* updates = nullptr;
  Appearance* appearance = nullptr;
  // None: the options menu has no "Open at Login".
  AutostartEntry* autostart = nullptr;
};

// The windows' sizes in logical pixels, written only here: the drop-down's,
// fixed, and the panel's when it first opens and at least. MeterView.qml
// gets the drop-down's as `dropDownSize` for its implicit size;
// tests/ui/smoke/smoke.py repeats it (DROP_DOWN_SIZE).
inline constexpr QSize kDropDownSize(415, 548);
inline constexpr QSize kPanelSize(480, 620);
inline constexpr QSize kPanelMinimumSize(400, 400);

// Adds what MeterView.qml needs to `engine`: the icon images.
void prepareEngine(QQmlEngine& engine);

// A view of `model` (owned by the caller, must outlive the window), not yet
// shown. `fixedSize`: kDropDownSize; otherwise the view fills its
// window. The QML errors, if any, are on stderr and the view is empty.
std::unique_ptr<QQuickView> createMeterWindow(const ViewContext& context, MeterViewModel* model, bool fixedSize);

}  // namespace tq::ui
