// GoogleTest main with a QCoreApplication, so model objects have an event
// loop and QSettings an application identity. Run by with-keyring, it also
// fails the run when anything made the keyring ask for a password.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

class NoKeyringPrompt : public ::testing::Environment {
 public:
  void TearDown() override {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return;
    EXPECT_FALSE(QFile::exists(QDir(QString::fromLocal8Bit(runtime)).filePath(QStringLiteral("keyring-prompted"))))
        << "the keyring was asked to prompt for its password";
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("TallyquillTests");
  QCoreApplication::setApplicationName("TallyquillTests");
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new NoKeyringPrompt);
  return RUN_ALL_TESTS();
}
