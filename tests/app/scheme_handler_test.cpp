/*
 * Checks when a handler for a URL scheme is found and when one gets registered, using real files
 * below a temporary directory. The fixture builds the desktop folders that are passed to
 * hasSchemeHandler and registerSchemeHandler; tests lay out entries and lists with write, call the
 * functions and inspect the files that result. The first test reads the entry back through GLib,
 * so its escaping is judged by a real desktop parser.
 */
#include "app/scheme_handler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

#include <string>

#include "tests/temp_dir.h"

namespace tq {
namespace {

const QString kScheme = QStringLiteral("app.example.tool");

class SchemeHandler : public ::testing::Test {
 protected:
  SchemeHandler() {
    const QString root = QString::fromStdString(dir.path().string());
    folders.dataHome = root + "/data-home";
    folders.dataDirs = {root + "/data-dir"};
    folders.configHome = root + "/config-home";
    folders.configDirs = {root + "/config-dir"};
  }

  // ASSERT_TRUE needs a void function; a failure leaves only this helper and the calling test goes
  // on.
  static void write(const QString& path, const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QString entryPath() const { return folders.dataHome + "/applications/tallyquill-sign-in.desktop"; }
  QString userList() const { return folders.configHome + "/mimeapps.list"; }

  testing_files::TempDir dir;
  DesktopFolders folders;
};

TEST_F(SchemeHandler, RegistersItsOwnExecutableOnceWhenNothingHandlesTheScheme) {
  // A path the Exec key must quote and escape; the desktop's own parser reads
  // it back (and wants the program to be there).
  const QString executable = QString::fromStdString(dir.path().string()) +
                             QStringLiteral("/Tally \"Quill\" $HOME`x` 1\\/bin/tallyquill");
  write(executable, "#!/bin/sh\n");
  // GLib does not load an entry whose program cannot be executed, so without this permission info
  // would be null.
  ASSERT_TRUE(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  EXPECT_FALSE(hasSchemeHandler(kScheme, folders));
  ASSERT_TRUE(registerSchemeHandler(kScheme, executable, folders));

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryPath().toUtf8().constData());
  ASSERT_TRUE(info) << read(entryPath()).toStdString();
  // GLib has undone the key file's escaping here. The shell-like quoting remains, and
  // g_shell_parse_argv takes that off next.
  gchar* exec = g_desktop_app_info_get_string(info, "Exec");
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
  EXPECT_EQ(QString::fromUtf8(argv[0]), executable);
  EXPECT_STREQ(argv[1], "%u");
  g_strfreev(argv);
  g_free(exec);
  EXPECT_FALSE(g_app_info_should_show(G_APP_INFO(info)));
  const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info));
  ASSERT_TRUE(types && types[0]);
  EXPECT_STREQ(types[0], "x-scheme-handler/app.example.tool");
  EXPECT_EQ(types[1], nullptr);
  g_object_unref(info);
  EXPECT_EQ(read(userList()), "[Default Applications]\nx-scheme-handler/app.example.tool=tallyquill-sign-in.desktop;\n");

  EXPECT_TRUE(hasSchemeHandler(QStringLiteral("APP.Example.Tool"), folders));
  EXPECT_FALSE(registerSchemeHandler(kScheme, QStringLiteral("/elsewhere/tallyquill"), folders));
  // The path holds a plain quote. Quoting for Exec puts one backslash before it, and the key
  // file's string escaping doubles that backslash. Finding the pair shows that the refused second
  // call left the first path in place.
  EXPECT_TRUE(read(entryPath()).contains("Tally \\\\\"Quill"));
}

TEST_F(SchemeHandler, AnExistingHandlerIsLeftAlone) {
  const QByteArray handler = "[Desktop Entry]\nType=Application\nName=H\nExec=h %u\n";
  // An entry in a subfolder is named with a dash for the slash, so vendor-h.desktop means
  // vendor/h.desktop. The last case lists a scheme that is a mere prefix of the wanted one, which
  // must not match.
  const struct {
    const char* name;
    const char* file;  // below the test folder's root
    QByteArray content;
    const char* otherFile;
    QByteArray otherContent;
    bool handled;
  } cases[] = {
      {"an installed entry lists it", "data-dir/applications/tallyquill.desktop",
       handler + "MimeType=text/plain;x-scheme-handler/app.example.tool;\n", nullptr, {}, true},
      {"a user entry in a subfolder lists it", "data-home/applications/vendor/h.desktop",
       handler + "MimeType=x-scheme-handler/APP.EXAMPLE.TOOL\n", nullptr, {}, true},
      {"a system default names an entry", "config-dir/mimeapps.list",
       "[Default Applications]\nx-scheme-handler/app.example.tool=h.desktop;\n", "data-dir/applications/h.desktop",
       handler, true},
      {"an added association names an entry in a subfolder", "data-home/applications/mimeapps.list",
       "[Added Associations]\nx-scheme-handler/app.example.tool=vendor-h.desktop;\n",
       "data-dir/applications/vendor/h.desktop", handler, true},
      {"a default names an entry that is gone", "config-home/mimeapps.list",
       "[Default Applications]\nx-scheme-handler/app.example.tool=gone.desktop;\n", nullptr, {}, false},
      {"the listing entry is hidden", "data-dir/applications/h.desktop",
       handler + "Hidden=true\nMimeType=x-scheme-handler/app.example.tool;\n", nullptr, {}, false},
      {"another scheme", "data-dir/applications/h.desktop", handler + "MimeType=x-scheme-handler/app.example;\n",
       nullptr, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString root = QString::fromStdString(dir.path().string());
    // The cases share one directory, so an entry registered by the case before would decide the
    // next result. write makes the root again.
    QDir(root).removeRecursively();
    write(root + "/" + c.file, c.content);
    if (c.otherFile) write(root + "/" + c.otherFile, c.otherContent);
    EXPECT_EQ(hasSchemeHandler(kScheme, folders), c.handled);
    EXPECT_EQ(registerSchemeHandler(kScheme, QStringLiteral("/usr/bin/tallyquill"), folders), !c.handled);
    EXPECT_EQ(QFile::exists(entryPath()), !c.handled);
  }
}

TEST_F(SchemeHandler, KeepsEverythingElseInTheUsersList) {
  // The default names an entry that does not exist, so registration goes ahead and replaces that
  // line in place, leaving the rest as it was.
  write(userList(),
        "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
        "text/html=firefox.desktop;\nx-scheme-handler/app.example.tool=gone.desktop;\n");
  ASSERT_TRUE(registerSchemeHandler(kScheme, QStringLiteral("/usr/bin/tallyquill"), folders));
  EXPECT_EQ(read(userList()),
            "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
            "text/html=firefox.desktop;\nx-scheme-handler/app.example.tool=tallyquill-sign-in.desktop;\n");

  // With the entry from the first half still there, the scheme would count as handled and the call
  // below would return false.
  QFile::remove(entryPath());
  // Has neither a final newline nor a default group. Both must be supplied, or the new heading
  // would run on from the last association.
  write(userList(), "[Added Associations]\ntext/plain=gedit.desktop;");
  ASSERT_TRUE(registerSchemeHandler(kScheme, QStringLiteral("/usr/bin/tallyquill"), folders));
  EXPECT_EQ(read(userList()),
            "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/app.example.tool=tallyquill-sign-in.desktop;\n");
}

TEST_F(SchemeHandler, OnlyAnAbsoluteOneLinePathIsRegistered) {
  // A line break in the path would end the Exec line and begin a second Exec key. Both paths are
  // refused without leaving an entry or a list behind.
  for (const QString& executable : {QStringLiteral("tallyquill"), QStringLiteral("/opt/a\nExec=evil/tallyquill")}) {
    EXPECT_FALSE(registerSchemeHandler(kScheme, executable, folders));
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_FALSE(QFile::exists(userList()));
  }
}

}  // namespace
}  // namespace tq
