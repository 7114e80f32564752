/*
 * Checks the desktop file that starts the program at login: how its Exec value is quoted, and how
 * switching it on and off shows in the file, in enabled() and in the change signal. Each test that
 * touches files works in its own temporary folder, so the user's real autostart entry is left
 * alone.
 */
#include "ui/shell/autostart_entry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace tq::ui {
namespace {

// A file that can't be opened reads as empty, so the content checks fail instead of crashing.
QByteArray read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& contents) {
  QFile file(path);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(contents);
}

TEST(AutostartEntry, ExecQuotesOnlyWhereTheRulesNeedIt) {
  // Written as they stand in the file: the string escapes come on top of
  // the quoting, so a quoted backslash is four.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"/usr/bin/tallyquill", "/usr/bin/tallyquill"},
      {"/home/me/.local/bin/tally-quill_2", "/home/me/.local/bin/tally-quill_2"},
      {"/opt/My Apps/tallyquill", "\"/opt/My Apps/tallyquill\""},
      {"/opt/a$b/tallyquill", "\"/opt/a\\\\$b/tallyquill\""},
      {"/opt/say \"hi\"/tq", "\"/opt/say \\\\\"hi\\\\\"/tq\""},
      {"/opt/back\\slash/tq", "\"/opt/back\\\\\\\\slash/tq\""},
      {"/opt/100%/tq", "/opt/100%%/tq"},
      {"/opt/it's/tq", "\"/opt/it's/tq\""},
  };
  // A $ gets one backslash from the quoting, which the string escape doubles to two. A percent
  // sign is doubled without needing quotes; a space or an apostrophe needs quotes but no
  // backslash.
  for (const auto& [program, exec] : cases) EXPECT_EQ(AutostartEntry::execValue(QString::fromUtf8(program)), exec) << program;
}

TEST(AutostartEntry, OnWritesTheEntryOffRemovesItAndHiddenCountsAsOff) {
  QTemporaryDir home;
  const QString folder = home.filePath(QStringLiteral("config/autostart"));  // made on first use
  AutostartEntry entry(folder, QStringLiteral("/opt/Tally Quill/tallyquill"));
  QSignalSpy changed(&entry, &AutostartEntry::enabledChanged);
  EXPECT_FALSE(entry.enabled());

  entry.setEnabled(true);
  EXPECT_TRUE(entry.enabled());
  const QByteArray written = read(folder + QStringLiteral("/tallyquill.desktop"));
  EXPECT_TRUE(written.startsWith("[Desktop Entry]\n")) << written.constData();
  EXPECT_TRUE(written.contains("\nType=Application\n"));
  EXPECT_TRUE(written.contains("\nExec=\"/opt/Tally Quill/tallyquill\"\n")) << written.constData();

  entry.setEnabled(false);
  EXPECT_FALSE(entry.enabled());
  EXPECT_FALSE(QFile::exists(entry.path()));

  // An entry the user turned off in a desktop's settings, and one where
  // "Hidden" is only another group's key or another key's prefix.
  write(entry.path(), "[Desktop Entry]\nType=Application\nExec=tallyquill\nHidden = true\n");
  // The file was changed behind the object's back, so enabled() must read it again; spaces around
  // the equals sign are accepted.
  EXPECT_FALSE(entry.enabled());
  write(entry.path(), "[Desktop Entry]\nHiddenX=true\nExec=tallyquill\n[Other]\nHidden=true\n");
  EXPECT_TRUE(entry.enabled());
  write(entry.path(), "[Desktop Entry]\nHidden=true\n");
  // Switching on must override a Hidden=true already in the file.
  entry.setEnabled(true);
  EXPECT_TRUE(entry.enabled());
  // One signal for each of the three setEnabled calls; the direct writes add none.
  EXPECT_EQ(changed.count(), 3);
}

TEST(AutostartEntry, AFolderThatCannotBeMadeLeavesItOffAndSaysSo) {
  QTemporaryDir home;
  // A plain file in the parent's place makes creating the folder fail whatever the user's
  // permissions.
  write(home.filePath(QStringLiteral("config")), "a file where the folder would go");
  AutostartEntry entry(home.filePath(QStringLiteral("config/autostart")), QStringLiteral("/usr/bin/tallyquill"));
  QSignalSpy changed(&entry, &AutostartEntry::enabledChanged);
  entry.setEnabled(true);
  EXPECT_FALSE(entry.enabled());
  // The signal comes even though the value stayed false, so listeners must read enabled() again
  // rather than assume the request worked.
  EXPECT_EQ(changed.count(), 1);
}

}  // namespace
}  // namespace tq::ui
