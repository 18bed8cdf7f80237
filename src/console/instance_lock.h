// One console per settings file: a second start against the same
// arquivo.ini, as a window or as the service, finds the first one's lock and
// does not open a second terminal server.
#ifndef TIVALO_CONSOLE_INSTANCE_LOCK_H
#define TIVALO_CONSOLE_INSTANCE_LOCK_H

#include <QString>
#include <QtGlobal>

namespace tivalo {

// The lock is the file "<settings file>.lock" in the settings file's folder
// (its canonical path, symbolic links resolved), locked with flock; for the
// settings file of the installed folder (/opt/tivalo-buscapreco, which
// nobody but root may write) it is the file of that name in the lock folder
// the build names (/run/tivalo-buscapreco, which the system service's unit
// and the system's start make), when that folder exists. The
// kernel drops the lock when the holder's process ends in any way, kill -9
// included, so a lock left behind never blocks a later start; the file
// itself stays and is reused.
//
// The holder writes "<process id> <mode>\n" into it (when it could open it
// for writing), so that a second start can tell who runs. A lock file this
// process makes gets mode 0660: the service's account and the operators
// share the folder's group, and nobody else reads who runs. A symbolic link
// or anything other than a plain file in the lock's place is never opened
// for writing nor truncated: the lock is then unavailable.
//
// Plain functions; any thread, though a program calls acquire once, at its
// start.
class InstanceLock {
public:
    static constexpr const char* kWindowMode = "window";
    static constexpr const char* kServiceMode = "service";

    struct Result {
        enum State {
            kHeld,          // this process holds the lock until it ends
            kTakenByOther,  // another console runs on this settings file
            kUnavailable,   // the lock could not be made; the start goes on
            kFree,          // holder(): no process holds the lock
        };
        State state = kUnavailable;
        QString settingsPath;  // as given to acquire
        QString lockPath;      // "" when the settings file's folder is not found
        // kTakenByOther: the holder's process id and mode as it wrote them;
        // 0 and "" when the file holds no such text or names a process that
        // no longer exists (a holder that could not write the file leaves its
        // predecessor's text there).
        qint64 otherPid = 0;
        QString otherMode;
        // kUnavailable: one line for the program's log saying why, e.g.
        // "Instance lock /opt/x/arquivo.ini.lock unavailable (Permission
        // denied): a second console on this settings file is not prevented".
        // kHeld: empty, or the line saying that this process's id and mode
        // could not be written into the lock file (a full disk).
        QString why;
        // holder()'s kUnavailable: the reason alone, in the system's words,
        // for a line of the caller's own.
        QString cause;
    };

    // Where the lock files of one folder's settings files go: those of
    // `settingsFolder` (a canonical path) in `lockFolder`, when it exists;
    // every other folder's beside their file.
    struct Place {
        QString settingsFolder;
        QString lockFolder;
    };
    // The build's: the installed folder and its lock folder.
    static Place installedPlace();

    // Takes the lock of `settingsPath` for this process, with `mode`
    // (kWindowMode or kServiceMode). Held: the descriptor stays open until
    // the process ends (it is closed on exec), whatever becomes of the
    // result. Never blocks and never throws for the file system's errors.
    static Result acquire(const QString& settingsPath, const QString& mode);
    static Result acquire(const QString& settingsPath, const QString& mode, const Place& place);

    // Who holds the lock of `settingsPath` now, for buscapreco --check,
    // without taking it: kTakenByOther with the holder's process id and mode
    // as acquire gives them; kFree when no process holds it or there is no
    // lock file; kUnavailable with `why` ("cannot read the lock <path>:
    // <reason>") when the lock file cannot be opened for reading. Never makes, writes or keeps the file: it tries a shared
    // lock and drops it at once, so a start in that same instant is refused
    // as it would be beside a running console.
    static Result holder(const QString& settingsPath);

    // The text of a refused start (kTakenByOther), for the window's box and
    // the service's log line alike, in the operators' language:
    // "O console já está em execução (processo 1234, modo service) com
    // /opt/x/arquivo.ini." or, the holder unknown, "O console já está em
    // execução com /opt/x/arquivo.ini (processo não identificado)."
    static QString alreadyRunningText(const Result& result);
    // The window's box of the same refusal, in the operator's language
    // (English: "The console is already running (process 1234, mode
    // window) with /opt/x/arquivo.ini."; Portuguese: the log's line), and
    // what it means and what to do, for the box's reason.
    static QString alreadyRunningShown(const Result& result);
    // A console's mode as the lock file names it (kWindowMode, kServiceMode),
    // in the operator's language; another text as it stands.
    static QString modeShown(const QString& mode);
    static QString alreadyRunningAdvice();
};

}  // namespace tivalo

#endif
