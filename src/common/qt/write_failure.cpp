/*
 * Builds the text that explains a failed write from the path and error code in a WriteResult. For
 * EACCES, writeFailureReason adds permissionText, which sets the owner, group and mode of the path
 * against the account and groups of this process. The group database is asked only when the
 * process's own groups do not hold the file's group. A failed lookup gives a number or a shorter
 * text instead of an error.
 */
#include "common/qt/write_failure.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tivalo {
namespace {

// The name of the account `uid`, or its number when the account database
// has none.
QString accountName(uid_t uid) {
    // The strings of the entry lie in this buffer, so the name is copied into a QString before the
    // buffer goes. A result of 0 with a null pointer means there is no such account.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Works as accountName does; a group entry also carries its member names, which need room in the
// buffer.
QString groupName(gid_t gid) {
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

// The groups of this process: its effective group and the others.
std::vector<gid_t> processGroups() {
    // The list from getgroups may leave out the effective group, so it is put in first; appearing
    // twice does no harm to a search.
    std::vector<gid_t> groups{::getegid()};
    // With a size of 0 getgroups only counts.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> others(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, others.data());
        if (got > 0) groups.insert(groups.end(), others.begin(), others.begin() + got);
    }
    return groups;
}

// Whether the group database (with the account's own group) puts the
// account `uid` in `gid`: what the next login will give it.
bool inGroupDatabase(uid_t uid, gid_t gid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    // The account's main group stands in its own entry, and the group's member list need not name
    // the account.
    if (found->pw_gid == gid) return true;
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            for (const gid_t g : groups)
                if (g == gid) return true;
            return false;
        }
        // Takes the reported count if it is larger, else doubles, so that each attempt has more
        // room: from 64, a count of 100 gives 100 and a count of 64 gives 128.
        groups.resize(static_cast<std::size_t>(count) > groups.size()
                          ? static_cast<std::size_t>(count)
                          : groups.size() * 2);
    }
    return false;
}

// Who may write `where` and whether this process's account is among them.
QString permissionText(const std::filesystem::path& where) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(where.string()));
    // File access is checked against the effective user, not the real one.
    const uid_t self = ::geteuid();
    const QString user = accountName(self);
    QString text = QStringLiteral("buscapreco runs as %1").arg(user);
    struct stat status {};
    if (::stat(where.c_str(), &status) != 0) return text;
    const QString group = groupName(status.st_gid);
    // The mask drops the file type bits, and the mode is written as four octal digits, such as
    // 0640.
    text += QStringLiteral("; the %1 %2 belongs to %3, group %4, mode %5")
                .arg(S_ISDIR(status.st_mode) ? QStringLiteral("folder") : QStringLiteral("file"),
                     path, accountName(status.st_uid), group)
                .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    // For the owner the system looks only at the owner bits of the mode, so group membership would
    // explain nothing.
    if (status.st_uid == self) return text + QStringLiteral("; %1 owns it").arg(user);
    bool inProcess = false;
    for (const gid_t g : processGroups())
        if (g == status.st_gid) inProcess = true;
    if (inProcess) return text + QStringLiteral("; %1 is in the group %2").arg(user, group);
    if (inGroupDatabase(self, status.st_gid))
        return text + QStringLiteral(
                          "; %1 is in the group %2 in the group database, but not in this "
                          "process's groups: a new member of the group must log in again")
                          .arg(user, group);
    return text + QStringLiteral("; %1 is not in the group %2").arg(user, group);
}

}  // namespace

QString writeFailureReason(const WriteResult& result) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(result.where.string()));
    QString reason =
        QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(result.error)));
    if (result.error == EACCES) reason += QStringLiteral("; ") + permissionText(result.where);
    return reason;
}

}  // namespace tivalo
