// The program's entry work, between QApplication and the end.
#ifndef TIVALO_CONSOLE_PROGRAM_H
#define TIVALO_CONSOLE_PROGRAM_H

#include <QString>
#include <optional>

namespace tivalo {

class BoxPresenter;

// The application title that captions every box: "Tivalo Busca Preço".
QString applicationTitle();

// What the command line asks for. Without arguments the console starts as
// ever; --service runs the terminal service without a window; --check
// [FILE] checks a settings file (by default the one beside the executable)
// and the database; --help and --version answer on
// standard output. Only the window needs a display. Anything else is
// refused.
struct CommandLine {
    enum class Action { kStart, kService, kCheck, kHelp, kVersion, kRefuse };
    Action action = Action::kStart;
    // Help: the usage text; Version: "buscapreco (Tivalo Busca Preço) 11.0.0"
    // (the build's version);
    // Refuse: what is wrong and where to look. Each ends in a line break.
    // Empty for the others.
    QString text;
    // Check: the file named after --check; nullopt for the one beside the
    // executable.
    std::optional<QString> checkPath;
    // The exit status once `text` is written: 0, or 2 for a refusal.
    int status() const { return action == Action::kRefuse ? 2 : 0; }
};

// The text of --help, in the operator's language where a translator for it
// is installed (English otherwise).
QString usageText();

// Reads argv[1] to argv[argc - 1] (in the locale's encoding). Needs no
// QCoreApplication.
CommandLine readCommandLine(int argc, const char* const* argv);

// arquivo.ini in the folder of the running executable's real path (symbolic
// links resolved), so a build copied or linked into another folder reads
// that folder's file: the file the terminal library reads too
// (settingsFileBesideExecutable). Needs a QCoreApplication.
QString settingsPathBesideExecutable();

// Creates the data module DM1 on `settingsPath`, then the main window
// FPrincipal, whose creation runs the start-up sequence, and runs the event
// loop until the window has closed. Until the window shows, a splash says
// what the start-up waits for (StartupSplash). Returns 0 after a normal close, 1 when
// the start-up could not connect the database (the window was never shown).
// Needs a QApplication; `presenter` outlives the call. Exceptions other
// than the handlers' own (which the window's guard shows) reach the caller.
int runProgram(const QString& settingsPath, BoxPresenter& presenter);

// Runs the window attached to the terminal service on this PC until it
// closes; 0 then. `serviceStarting`: the service holds the settings file but
// is not on the bus yet: a splash says that it is starting until the window
// has attached (or the service refused it), then the window shows; else
// the window shows at once. Needs a QApplication.
int runAttached(BoxPresenter& presenter, bool serviceStarting);
// The splash's text meanwhile.
QString serviceStartingText();

}  // namespace tivalo

#endif
