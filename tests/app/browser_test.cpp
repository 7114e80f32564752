// The desktop's real URL opener, on a desktop-less session whose only
// "browser" is a program that fails or succeeds: the failure reaches the
// caller, and nothing the opener prints reaches our standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/browser.h"

namespace tq {
namespace {

// Standard error sent to a file while it lives; `text()` reads it back.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(2)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::rewind(file_);
    std::string out;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// xdg-open as on a machine without a desktop, trying only `browser`.
class DesktopLess {
 public:
  explicit DesktopLess(const char* browser) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "BROWSER"}) {
      saved_.emplace_back(name, qgetenv(name));
      qunsetenv(name);
    }
    qputenv("BROWSER", browser);
  }
  ~DesktopLess() {
    for (const auto& [name, value] : saved_) {
      if (value.isNull()) {
        qunsetenv(name);
      } else {
        qputenv(name, value);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, QByteArray>> saved_;
};

// A "browser" that writes the page it was given to `seen` and exits with
// `status`, as a script in a scratch folder.
std::string browserScript(const QTemporaryDir& dir, int status) {
  const std::string path = (dir.path() + QStringLiteral("/browser-%1").arg(status)).toStdString();
  std::ofstream(path) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.seen\"\necho 'no display' >&2\nexit " << status << "\n";
  ::chmod(path.c_str(), 0700);
  return path;
}

bool waitForFile(const std::string& path) {
  return QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(path)); }, 10000);
}

const QUrl kPage(QStringLiteral("https://example.invalid/settings/usage?a=1&b=2"));

TEST(Browser, TellsWhenNoBrowserCouldOpenThePageAndPrintsNothing) {
  QTemporaryDir dir;
  for (int status : {1, 0}) {
    SCOPED_TRACE(status);
    const std::string browser = browserScript(dir, status);
    DesktopLess desktop(browser.c_str());
    QObject context;
    bool failed = false;
    StderrCapture capture;
    ASSERT_TRUE(openInBrowser(kPage, &context, [&failed] { failed = true; }));
    ASSERT_TRUE(waitForFile(browser + ".seen"));
    std::ifstream seen(browser + ".seen");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}), kPage.toString(QUrl::FullyEncoded).toStdString());
    if (status != 0) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return failed; }, 10000));
    } else {
      QTest::qWait(300);  // the opener's end, had it failed, would be in by now
      EXPECT_FALSE(failed);
    }
    EXPECT_EQ(capture.text(), "");
  }
}

TEST(Browser, ForgetsTheFailureWhenItsCallerIsGone) {
  QTemporaryDir dir;
  const std::string browser = browserScript(dir, 1);
  DesktopLess desktop(browser.c_str());
  bool failed = false;
  {
    QObject context;
    ASSERT_TRUE(openInBrowser(kPage, &context, [&failed] { failed = true; }));
  }
  ASSERT_TRUE(waitForFile(browser + ".seen"));
  QTest::qWait(300);
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace tq
