// GoogleTest main for the view tests: a GUI application on the offscreen
// platform with the software renderer, as the tray application draws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickWindow>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QApplication app(argc, argv);  // the tray icon's menu is a widget
  QApplication::setOrganizationName(QStringLiteral("TallyquillTests"));
  QApplication::setApplicationName(QStringLiteral("TallyquillTests"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
