// GoogleTest main with a QCoreApplication, so model objects have an event
// loop and QSettings an application identity.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("TallyquillTests");
  QCoreApplication::setApplicationName("TallyquillTests");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
