/*
 * Builds the start-up step texts and the one-line explanation of a settings file that gives the
 * defaults. For the latter, the path is made absolute and probed with system calls, and the
 * outcome picks a template filled twice, in English for the log and translated for display. The
 * file's content is not read here, so a readable file with bad values yields no text.
 */
#include "catalogue/startup_texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "catalogue/settings.h"

namespace tivalo {

QString connectingStepText(const DatabaseSettings& settings) {
    return QCoreApplication::translate("StartupSplash", "Connecting to the database %1:%2…")
        .arg(settings.host, settings.porta);
}

QString loadingProductsStepText() {
    return QCoreApplication::translate("StartupSplash", "Loading the product list…");
}

namespace {

// The texts of a settings file that gives the defaults; the log keeps
// them in English, the check shows them translated.
constexpr const char* kDefaults =
    QT_TRANSLATE_NOOP("StartupTexts", "using the defaults (%1@%2:%3, database %4)");
constexpr const char* kMissing = QT_TRANSLATE_NOOP("StartupTexts", "%1: no such settings file; %2");
constexpr const char* kUnread =
    QT_TRANSLATE_NOOP("StartupTexts", "%1: cannot read the settings file: %2; %3");

QString english(const char* text) { return QString::fromUtf8(text); }
// The context must match the QT_TRANSLATE_NOOP marks above; without a match the English source
// comes back.
QString translated(const char* text) { return QCoreApplication::translate("StartupTexts", text); }

QString defaultsText(const QString& format) {
    return format.arg(settingDefault(settings_keys::kLogin), settingDefault(settings_keys::kHost),
                      settingDefault(settings_keys::kPorta), settingDefault(settings_keys::kNome));
}

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The system's reason why `path` cannot be read as a settings file; empty
// when it can; nullopt when there is no such file.
std::optional<QString> readFailure(const QByteArray& path) {
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        // ENOTDIR counts as missing too: a parent in the path is itself a file.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return systemReason(errno);
    }
    // A read-only open of a folder succeeds, so the trial open below would not catch it.
    if (S_ISDIR(status.st_mode)) return systemReason(EISDIR);
    if (!S_ISREG(status.st_mode)) return QStringLiteral("not a regular file");
    // stat needs no read permission on the file, so only opening it shows a denial. O_NONBLOCK
    // keeps this from hanging if a pipe has taken the path since stat.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return systemReason(errno);
    ::close(fd);
    return QString();
}

}  // namespace

std::optional<QString> unreadSettingsText(const QString& path) {
    const std::optional<Wording> wording = unreadSettingsWording(path);
    if (!wording) return std::nullopt;
    return wording->logged;
}

std::optional<Wording> unreadSettingsWording(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::optional<QString> failure = readFailure(QFile::encodeName(absolute));
    // An empty reason means readable, while nullopt means missing and still needs a text.
    if (failure && failure->isEmpty()) return std::nullopt;
    if (!failure) {
        return Wording(english(kMissing).arg(absolute, defaultsText(english(kDefaults))),
                       translated(kMissing).arg(absolute, defaultsText(translated(kDefaults))));
    }
    return Wording(
        english(kUnread).arg(absolute, *failure, defaultsText(english(kDefaults))),
        translated(kUnread).arg(absolute, *failure, defaultsText(translated(kDefaults))));
}

}  // namespace tivalo
