// What the terminal service needs of the main window.
#ifndef TIVALO_SERVICE_TERMINAL_VIEW_H
#define TIVALO_SERVICE_TERMINAL_VIEW_H

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace tivalo {

enum class ConfigStatus { kGreen, kYellow };  // Shape7

// The configuration boxes in record order: Edit16, Edit17, Edit18, Edit19,
// Edit20, Edit22, Edit23, then Edit21 (display time).
enum ConfigBox : int {
    kServidor = 0,  // Edit16
    kIPCliente,     // Edit17
    kMascara,       // Edit18
    kTexto1,        // Edit19
    kTexto2,        // Edit20
    kTexto3,        // Edit22
    kTexto4,        // Edit23
    kTempoExib,     // Edit21
    kConfigBoxCount
};

// The texts of Edit16 ... Edit23, indexed by ConfigBox.
using ConfigTexts = std::array<QString, kConfigBoxCount>;

// Implemented by the main window (and by test doubles). GUI thread only.
class TerminalView {
public:
    virtual ~TerminalView() = default;

    // MemoRecv: appends the lines, in order, in one append (one insertion
    // into the log's list, however many lines).
    virtual void appendLog(const QStringList& lines) = 0;

    // Shape7.
    virtual void setConfigStatus(ConfigStatus status) = 0;

    // Edit16 ... Edit23.
    virtual QString configBox(ConfigBox box) const = 0;
    virtual void setConfigBox(ConfigBox box, const QString& text) = 0;
    // The configuration terminal `socket` sent back: by default the status
    // turns green and the boxes take its texts.
    virtual void configReceived(std::int32_t socket, const ConfigTexts& texts) {
        (void)socket;
        setConfigStatus(ConfigStatus::kGreen);
        for (int box = 0; box < kConfigBoxCount; ++box)
            setConfigBox(static_cast<ConfigBox>(box), texts[box]);
    }

    // EdtLine1, EdtLine2, EdtTimeEx.
    virtual QString instantLine1() const = 0;
    virtual QString instantLine2() const = 0;
    virtual QString instantTimeEx() const = 0;

    // ListBConec: replaces every entry and highlights `highlighted`
    // (-1: none). Applying the highlight is not a click.
    virtual void setTerminalList(const QStringList& entries, int highlighted) = 0;
    // Whether the terminal list's entries are shown: a view that shows none
    // gets an empty list (with the highlight), and no entry's text is made.
    virtual bool showsTerminalList() const { return true; }
    // The highlighted entry's position, -1 when none.
    virtual int highlightedTerminal() const = 0;

    // A modal message box with an OK button captioned with the application
    // title.
    virtual void showMessage(const QString& text) = 0;
};

}  // namespace tivalo

#endif
