/*
 * Runs registerSchemeHandler and hasSchemeHandler against XDG-style folders under a temporary
 * directory and checks the files they leave behind. Tests lay out desktop entries and
 * mimeapps.list files by hand, register, then compare both the returned SchemeRegistration and the
 * bytes on disk. Entries are also loaded through GIO, so that its reading of Exec and MimeType is
 * checked as well as the raw text. The table-driven tests reuse one fixture for all their cases,
 * so each loop has to clear or repair what the previous case left.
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

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace tq {
namespace {

// Lower case on purpose: the tests also look it up as APP.Example.Tool and list it in an entry as
// APP.EXAMPLE.TOOL, and both must match.
const QString kScheme = QStringLiteral("app.example.tool");

// The constructor only composes paths and creates none of the four folders, so a test begins with
// no entries and no user list. Folders appear when write() or the registration itself makes them.
class SchemeHandler : public ::testing::Test {
 protected:
  SchemeHandler() {
    const QString root = QString::fromStdString(dir.path().string());
    folders.dataHome = root + "/data-home";
    folders.dataDirs = {root + "/data-dir"};
    folders.configHome = root + "/config-home";
    folders.configDirs = {root + "/config-dir"};
  }

  // Creates missing parent folders and replaces earlier content, since WriteOnly truncates. A
  // failed ASSERT here leaves only this helper, not the calling test, which goes on to its own
  // checks.
  static void write(const QString& path, const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  // A missing file reads the same as an empty one, so a comparison with expected content fails
  // normally instead of needing its own existence check.
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QString entryPath() const { return folders.dataHome + "/applications/tallyquill-sign-in.desktop"; }
  QString userList() const { return folders.configHome + "/mimeapps.list"; }

  testing_files::TempDir dir;
  DesktopFolders folders;
};

// Exec's arguments as GIO reads them; none when GIO refuses the entry (it
// does when the program named is not there).
std::optional<std::vector<QString>> execArguments(const QString& entry) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.toUtf8().constData());
  if (!info) return std::nullopt;
  gchar* exec = g_desktop_app_info_get_string(info, "Exec");
  gchar** argv = nullptr;
  std::optional<std::vector<QString>> out;
  // Undoes the shell quoting but leaves field codes alone: "/a b/t" %u with the path in quotes
  // becomes two arguments, /a b/t and %u. When parsing fails, argv stays null, which g_strfreev
  // accepts, and the result stays empty.
  if (g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
    out.emplace();
    for (gchar** arg = argv; *arg; ++arg) out->push_back(QString::fromUtf8(*arg));
  }
  g_strfreev(argv);
  g_free(exec);
  g_object_unref(info);
  return out;
}

// Gives the raw value of the first Exec line, quotes included. execArguments strips them, so only
// this helper can tell a quoted path from an unquoted one.
QString execLine(const QByteArray& entry) {
  for (const QByteArray& line : entry.split('\n')) {
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
  }
  return QString();
}

TEST_F(SchemeHandler, RegistersItsOwnExecutableWhenNothingHandlesTheScheme) {
  const QString root = QString::fromStdString(dir.path().string());
  // The data home varies because the launcher lives below it: a space there, as in "/data home",
  // means the launcher's own path would need quotes as well, and the third case then expects the
  // executable quoted and no launcher.
  const struct {
    const char* name;
    QString executable;
    QString dataHome;
    QString exec;  // the Exec key's value; empty: the launcher, unquoted
  } cases[] = {
      {"a plain path goes unquoted", root + "/build-1.0/bin+x/tallyquill", folders.dataHome,
       root + "/build-1.0/bin+x/tallyquill %u"},
      {"a path that would need quotes goes through the launcher",
       root + QStringLiteral("/Tally \"Quill\" $HOME`x` 1\\/bin/tallyquill"), folders.dataHome, QString()},
      {"where the launcher would need quotes too, the path is quoted", root + "/my build/tallyquill",
       root + "/data home", QStringLiteral("\"") + root + "/my build/tallyquill\" %u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the entry and default written by the previous case would already handle the
    // scheme, and the check that nothing does would fail. The third case uses its own data home,
    // which no earlier case has touched.
    QDir(folders.dataHome).removeRecursively();
    QDir(folders.configHome).removeRecursively();
    DesktopFolders where = folders;
    where.dataHome = c.dataHome;
    const QString entry = where.dataHome + "/applications/tallyquill-sign-in.desktop";
    const QString launcher = where.dataHome + "/Tallyquill/sign-in/tallyquill";
    // The program must exist and be executable before the entry is loaded, or GIO would refuse it.
    // The script itself is never run.
    write(c.executable, "#!/bin/sh\n");
    ASSERT_TRUE(QFile::setPermissions(c.executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(hasSchemeHandler(kScheme, where));
    ASSERT_EQ(registerSchemeHandler(kScheme, c.executable, where), SchemeRegistration::written);

    EXPECT_EQ(execLine(read(entry)), c.exec.isEmpty() ? launcher + " %u" : c.exec);
    // For the quoted case this expects the bare executable path, which shows that the quotes seen
    // in the raw line are undone correctly when parsed.
    EXPECT_EQ(execArguments(entry), (std::vector<QString>{c.exec.isEmpty() ? launcher : c.executable, "%u"}));
    EXPECT_EQ(QFileInfo(launcher).isSymLink(), c.exec.isEmpty());
    if (c.exec.isEmpty()) {
      // Both sides are resolved, so a symbolic link somewhere in the temporary path makes no
      // difference. The executable exists by now, so this can't pass by comparing two empty
      // strings.
      EXPECT_EQ(QFileInfo(launcher).canonicalFilePath(), QFileInfo(c.executable).canonicalFilePath());
    }
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.toUtf8().constData());
    ASSERT_TRUE(info);
    // The entry exists only to receive the scheme, so it must stay out of application menus.
    EXPECT_FALSE(g_app_info_should_show(G_APP_INFO(info)));
    // The array belongs to info, so it is checked before the unref. A null second element proves
    // that the scheme is the only type claimed.
    const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info));
    ASSERT_TRUE(types && types[0]);
    EXPECT_STREQ(types[0], "x-scheme-handler/app.example.tool");
    EXPECT_EQ(types[1], nullptr);
    g_object_unref(info);
    EXPECT_EQ(read(userList()),
              "[Default Applications]\nx-scheme-handler/app.example.tool=tallyquill-sign-in.desktop;\n");
    EXPECT_TRUE(hasSchemeHandler(QStringLiteral("APP.Example.Tool"), where));

    // Asked again for the same program, nothing needs writing.
    EXPECT_EQ(registerSchemeHandler(kScheme, c.executable, where), SchemeRegistration::current);
  }
}

// At every sign-in the entry is read back: whatever no longer starts the
// running program is put right, and only that.
TEST_F(SchemeHandler, KeepsItsEntryPointingAtTheRunningProgram) {
  const QString root = QString::fromStdString(dir.path().string());
  const QString program = root + "/build/tallyquill";
  const QString spaced = root + "/my build/tallyquill";
  const QString launcher = folders.dataHome + "/Tallyquill/sign-in/tallyquill";
  const QByteArray ownDefault = "[Default Applications]\nx-scheme-handler/app.example.tool=tallyquill-sign-in.desktop;\n";
  for (const QString& path : {program, spaced, root + "/moved/tallyquill"}) {
    write(path, "#!/bin/sh\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  // Registers once and keeps the entry's bytes as a template that some cases below alter. EXPECT
  // is used because ASSERT can't return from a lambda that yields a value.
  const QByteArray entryFor = [&] {
    EXPECT_EQ(registerSchemeHandler(kScheme, program, folders), SchemeRegistration::written);
    return read(entryPath());
  }();
  // Each change damages a working registration for the program in running. The two launcher cases
  // run the path with a space, since the plain path is started directly and has no launcher to
  // break.
  const struct {
    const char* name;
    QString running;
    std::function<void()> change;
  } cases[] = {
      {"the quoted form older builds wrote",
       program,
       [&] { write(entryPath(), QByteArray(entryFor).replace("Exec=" + program.toUtf8(), "Exec=\"" + program.toUtf8() + "\"")); }},
      {"a build that moved", program,
       [&] { ASSERT_EQ(registerSchemeHandler(kScheme, root + "/moved/tallyquill", folders), SchemeRegistration::written); }},
      {"a build that is gone",
       program,
       [&] { write(entryPath(), QByteArray(entryFor).replace(program.toUtf8(), "/gone/tallyquill")); }},
      {"the entry edited", program, [&] { write(entryPath(), "[Desktop Entry]\nType=Application\nExec=true\n"); }},
      {"the default given to another application, which exists", program,
       [&] {
         // This application is installed and lists the scheme, yet the default is expected back.
         // That differs from AnExistingHandlerIsLeftAlone, where no entry of our own exists
         // beforehand and the other handler wins.
         write(folders.dataDirs[0] + "/applications/other.desktop",
               "[Desktop Entry]\nType=Application\nName=O\nExec=true %u\nMimeType=x-scheme-handler/app.example.tool;\n");
         write(userList(), "[Default Applications]\nx-scheme-handler/app.example.tool=other.desktop;\n");
       }},
      {"the default removed", program, [&] { QFile::remove(userList()); }},
      {"the launcher pointing at another program", spaced,
       [&] {
         // QFile::link doesn't overwrite an existing file, so the old launcher has to go first.
         QFile::remove(launcher);
         ASSERT_TRUE(QFile::link(root + "/moved/tallyquill", launcher));
       }},
      {"the launcher gone", spaced, [&] { QFile::remove(launcher); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Either written or current is fine here, depending on what the previous case left; this only
    // makes sure the registration is whole before it is damaged.
    ASSERT_NE(registerSchemeHandler(kScheme, c.running, folders), SchemeRegistration::failed);
    c.change();
    EXPECT_EQ(registerSchemeHandler(kScheme, c.running, folders), SchemeRegistration::written);
    const QString exec = c.running == spaced ? launcher : c.running;
    EXPECT_EQ(execArguments(entryPath()), (std::vector<QString>{exec, "%u"}));
    if (c.running == spaced) {
      // symLinkTarget names the file linked to, so a launcher still leading to the moved program
      // would be caught.
      EXPECT_EQ(QFileInfo(launcher).symLinkTarget(), spaced);
    }
    EXPECT_EQ(read(userList()), ownDefault);
    // A second call must find nothing left to do, which shows the repair was complete and is not
    // repeated at each sign-in.
    EXPECT_EQ(registerSchemeHandler(kScheme, c.running, folders), SchemeRegistration::current);
    // Otherwise the next case, which removes the default, would start with another entry still
    // listing the scheme. For the other cases the file isn't there and the failed removal is
    // ignored.
    QFile::remove(folders.dataDirs[0] + "/applications/other.desktop");
  }
}

TEST_F(SchemeHandler, AnExistingHandlerIsLeftAlone) {
  // Has no MimeType and ends in a newline, so a case can append keys to it, or use it as it is
  // where only a mimeapps.list ties it to the scheme.
  const QByteArray handler = "[Desktop Entry]\nType=Application\nName=H\nExec=h %u\n";
  // An entry in a subfolder is named with a dash for the slash, so vendor-h.desktop means
  // vendor/h.desktop. The unhandled cases cover a default without its entry, a hidden entry, and
  // app.example, which is only a prefix of the scheme and must not match.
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
    // Removes the temporary folder itself as well; write() makes it again through mkpath.
    QDir(root).removeRecursively();
    write(root + "/" + c.file, c.content);
    if (c.otherFile) write(root + "/" + c.otherFile, c.otherContent);
    EXPECT_EQ(hasSchemeHandler(kScheme, folders), c.handled);
    EXPECT_EQ(registerSchemeHandler(kScheme, QStringLiteral("/usr/bin/tallyquill"), folders),
              c.handled ? SchemeRegistration::handledElsewhere : SchemeRegistration::written);
    // No case creates a file of this name, so its presence can only come from the registration.
    EXPECT_EQ(QFile::exists(entryPath()), !c.handled);
  }
}

TEST_F(SchemeHandler, KeepsEverythingElseInTheUsersList) {
  // The default names an entry that doesn't exist, so the scheme counts as unhandled. Only that
  // line may change: the comment, blank line, other group and text/html default must come back
  // byte for byte.
  write(userList(),
        "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
        "text/html=firefox.desktop;\nx-scheme-handler/app.example.tool=gone.desktop;\n");
  ASSERT_EQ(registerSchemeHandler(kScheme, QStringLiteral("/usr/bin/tallyquill"), folders), SchemeRegistration::written);
  EXPECT_EQ(read(userList()),
            "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
            "text/html=firefox.desktop;\nx-scheme-handler/app.example.tool=tallyquill-sign-in.desktop;\n");

  QFile::remove(entryPath());
  // Neither a final newline nor a [Default Applications] group: the last line must be ended before
  // the group is added, or the new text would run into gedit.desktop;.
  write(userList(), "[Added Associations]\ntext/plain=gedit.desktop;");
  ASSERT_EQ(registerSchemeHandler(kScheme, QStringLiteral("/usr/bin/tallyquill"), folders), SchemeRegistration::written);
  EXPECT_EQ(read(userList()),
            "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/app.example.tool=tallyquill-sign-in.desktop;\n");
}

// A relative path depends on the working directory, and a newline would end the Exec line and
// start another key. U+2028 is a line separator too, though not an ASCII one.
TEST_F(SchemeHandler, OnlyAnAbsoluteOneLinePathIsRegistered) {
  for (const QString& executable : {QStringLiteral("tallyquill"), QStringLiteral("/opt/a\nExec=evil/tallyquill"),
                                    QStringLiteral("/opt/a\u2028b/tallyquill")}) {
    EXPECT_EQ(registerSchemeHandler(kScheme, executable, folders), SchemeRegistration::failed);
    // A refusal must leave nothing behind, neither an entry without a default nor a default
    // without an entry.
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_FALSE(QFile::exists(userList()));
  }
}

}  // namespace
}  // namespace tq
