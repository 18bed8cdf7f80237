// arquivo.ini is the file beside the executable's real path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The settings path that the probe prints when run as `program`.
QString settingsPathOf(const QString& program) {
    QProcess probe;
    probe.start(program, {});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) return QStringLiteral("<failed>");
    return QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
}

TEST(SettingsPath, IsBesideTheExecutableWhereverItWasCopiedOrLinked) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(QFileInfo(root.path()).canonicalFilePath());
    for (const char* folder : {"copy", "hardlink", "symlink"}) ASSERT_TRUE(dir.mkpath(folder));

    const QString copy = dir.filePath("copy/buscapreco");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TIVALO_SETTINGS_PROBE), copy));
    ASSERT_TRUE(
        QFile::setPermissions(copy, QFile::permissions(QStringLiteral(TIVALO_SETTINGS_PROBE))));
    const QString hardLink = dir.filePath("hardlink/buscapreco");
    ASSERT_EQ(::link(QFile::encodeName(copy).constData(), QFile::encodeName(hardLink).constData()),
              0);
    const QString symLink = dir.filePath("symlink/buscapreco");
    ASSERT_TRUE(QFile::link(copy, symLink));

    EXPECT_EQ(settingsPathOf(copy), dir.filePath("copy/arquivo.ini"));
    EXPECT_EQ(settingsPathOf(hardLink), dir.filePath("hardlink/arquivo.ini"));
    // A symbolic link is resolved to the real executable, as the terminal
    // library resolves it, so both read the same file.
    EXPECT_EQ(settingsPathOf(symLink), dir.filePath("copy/arquivo.ini"));
}

}  // namespace
