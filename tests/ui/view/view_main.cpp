// GoogleTest main for the view tests: a GUI application on the offscreen
// platform with the software renderer, as the tray application draws.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  QGuiApplication::setOrganizationName(QStringLiteral("TallyquillTests"));
  QGuiApplication::setApplicationName(QStringLiteral("TallyquillTests"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
