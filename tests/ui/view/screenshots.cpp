// Draws the views on the fixture logs into PNG files for people to look at:
// `make screenshots` writes them to build/screenshots/.
#include <cstdio>
#include <filesystem>

#include <QGuiApplication>
#include <QImage>
#include <QQmlProperty>
#include <QQuickWindow>

#include "tests/ui/view/view_fixture.h"

namespace {

using tq::testing_view::ViewHome;
using tq::testing_view::ViewHomeOptions;

bool save(ViewHome::View& view, const std::filesystem::path& folder, const std::string& name) {
  tq::testing_view::settle(*view.window);
  const QImage image = view.window->grabWindow();
  const std::string path = (folder / (name + ".png")).string();
  if (!image.save(QString::fromStdString(path))) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

bool drawAll(const std::filesystem::path& folder, bool dark) {
  const std::string suffix = dark ? "-dark" : "-light";
  bool ok = true;
  {
    ViewHome home({.dark = dark});
    if (!home.waitForReport()) return false;
    auto view = home.makeView();
    ok &= save(view, folder, "drop-down-day" + suffix);

    auto* prompts = view.model->prompts();
    const QString id = QString::fromStdString(prompts->receiptAt(0)->id);
    view.model->toggleRow(id);
    view.model->toggleTechnicalDetails(id);
    ok &= save(view, folder, "drop-down-open-row" + suffix);

    view.model->previousDay();
    view.model->previousDay();
    ok &= save(view, folder, "drop-down-empty" + suffix);

    auto panel = home.makeView(/*panel=*/true);
    ok &= save(panel, folder, "panel" + suffix);
  }
  {
    ViewHome broken({.dark = dark, .failingStore = true});
    if (!broken.waitForReport()) return false;
    auto view = broken.makeView();
    ok &= save(view, folder, "drop-down-error" + suffix);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  return drawAll(folder, false) && drawAll(folder, true) ? 0 : 1;
}
