/*
 * Carries data between the terminal library and the view, driven by two timer ticks and the
 * operator's clicks. Timer2Timer takes what the terminals sent in bounded steps, answers barcodes
 * through ConsultaPreco and hands the collected log lines to the view. Timer1Timer fetches the
 * table of connected terminals and from it sets the socket list and the selection, which the click
 * handlers then act on. A configuration request returns at once; its reply arrives through the
 * poll tick.
 */
#include "service/terminal_service.h"

#include <QStringList>
#include <algorithm>

#include "catalogue/product_list.h"
#include "catalogue/uDM1.h"
#include "common/qt/integer_text.h"
#include "common/qt/terminal_text.h"
#include "service/config_record.h"
#include "service/poll_log.h"
#include "service/price_reply.h"
#include "service/terminal_selection.h"
#include "service/terminal_table.h"
#include "service/terminal_view.h"

namespace tivalo {
namespace {

// The library's "true": a nonzero low byte.
bool isTrue(std::int32_t result) { return (result & 0xFF) != 0; }

constexpr std::int32_t kDisplayMode = 1;
constexpr std::int32_t kTableMode = 1;
const QString kChooseTerminal = QStringLiteral("Escolha o Terminal.");

// Whether `sock` names a terminal the configuration commands can address:
// -1 is "none", and 0 (SockSelecionado until the start-up has finished)
// marks an empty slot, never a terminal.
bool namesTerminal(std::int32_t sock) { return sock > 0; }

QString entryOf(const TTABSOCK& table, int slot) {
    char address[TERMLINK_ADDR_BUFFER] = {};
    TCinet_ntoa(table.TabUID[slot], address);
    return terminalEntry(fromTerminalText(address, sizeof address), table.TabSock[slot]);
}

}  // namespace

TerminalService::TerminalService(TerminalView& view, ProductList& produto,
                                 const ConfigQuery& configuracao, QChar decimalSeparator, Now now)
    : view_(view),
      produto_(produto),
      configuracao_(configuracao),
      decimalSeparator_(decimalSeparator),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

// Used as a pair: left() before each receive call, took() right after one that succeeded. The
// deadline is checked only between entries, so one slow price reply can run past it.
class TerminalService::StepBudget {
public:
    explicit StepBudget(const Now& now) : now_(now) {}

    // Whether the step may take one more. The clock starts with the first
    // taken, so a step that finds its queue empty never reads it.
    bool left() {
        if (taken_ == 0) return true;
        if (taken_ >= kTakenPerStep) return false;
        return now_() < deadline_;
    }
    void took() {
        // Set before the first entry is handled, so the time spent on that entry counts too.
        if (taken_++ == 0) deadline_ = now_() + kStepTime;
    }

private:
    const Now& now_;
    int taken_ = 0;
    Clock::time_point deadline_{};
};

void TerminalService::Timer2Timer() {
    PollStorage s;
    QStringList log;
    try {
        takeBarcodes(s, log);
        takeCardCodes(s, log);
        takeConfigReply(s);
        takeResponseCodes(s, log);
    } catch (...) {
        // The steps after the failing one do not run in this tick.
        if (!log.isEmpty()) view_.appendLog(log);
        throw;
    }
    if (!log.isEmpty()) view_.appendLog(log);
}

void TerminalService::takeBarcodes(PollStorage& s, QStringList& log) {
    StepBudget budget(now_);
    // The budget is asked first, so no barcode is received that the step may not handle.
    while (budget.left() && isTrue(bReceiveBarcode(&s.sock, &s.extra, s.buffer, &s.length))) {
        budget.took();
        // An entry without a length is neither answered nor logged, but it has used up one of the
        // budget.
        if (s.length <= 0) continue;
        // The text starts at the buffer's second byte; the size is one less to match, which keeps
        // the read inside the buffer.
        const QString barcode = fromTerminalText(s.buffer + 1, sizeof s.buffer - 1);
        ConsultaPreco(s.sock, barcode);
        log << barcodeLogLine(barcode);
    }
}

void TerminalService::takeCardCodes(PollStorage& s, QStringList& log) {
    StepBudget budget(now_);
    while (budget.left() && isTrue(bReceiveCardCode(&s.sock, s.buffer, &s.length))) {
        budget.took();
        if (s.length > 0) log << cardLogLine(s.length, fromTerminalText(s.buffer, sizeof s.buffer));
    }
}

void TerminalService::takeConfigReply(PollStorage& s) {
    bReceiveConfig(&s.config);
    // The record starts zeroed, so a socket of 0 means no reply came; the call's own result is not
    // used.
    if (s.config.Socket == 0) return;
    view_.configReceived(s.config.Socket, configTexts(s.config));
}

void TerminalService::takeResponseCodes(PollStorage& s, QStringList& log) {
    for (int taken = 0; taken < kResponsesPerTick && isTrue(GetResponseCtr(&s.sock, &s.code));
         ++taken) {
        // The second call overwrites `s.code` with the pair's other half, and the 0 set below
        // keeps that from being logged again. Codes 0x0186 and 5 give the one line "Response:
        // 0186/05" and count as one of kResponsesPerTick.
        if (s.code == kResponsePair && isTrue(GetResponseCtr(&s.sock, &s.code))) {
            log << responsePairLogLine(s.code);
            s.code = 0;
        }
        if (s.code != 0) log << responseLogLine(s.code);
    }
}

void TerminalService::ConsultaPreco(std::int32_t sock, const QString& barcode) {
    char line1[TERMLINK_LINE_BUFFER] = {};
    char line2[TERMLINK_LINE_BUFFER] = {};
    const int row = produto_.locate(barcode);  // throws while the list is closed
    // A negative row means not found; the terminal still gets an answer, and no row is read.
    const PriceLines lines =
        row < 0 ? notFoundLines()
                : priceLines(*produto_.rows(), row, configuracao_.extendedDescriptionFlag(),
                             decimalSeparator_);
    copyTerminalText(lines.line1, line1, sizeof line1);
    copyTerminalText(lines.line2, line2, sizeof line2);
    bSendProdPrice(sock, line1, line2);
}

void TerminalService::Timer1Timer() {
    TTABSOCK table{};  // GetTabConectados writes all of it; zeroed so nothing is ever read unset
    GetTabConectados(&table, kTableMode);
    tabConec_ = table;

    // Asked once per refresh, so the entries are either all made, one for each socket, or none.
    const bool shown = view_.showsTerminalList();
    QStringList entries;
    std::vector<std::int32_t> sockets;
    sockets.reserve(listedSockets_.size());
    for (const int slot : listedSlots(tabConec_)) {
        const std::int32_t sock = tabConec_.TabSock[slot];
        if (shown) entries << entryOf(tabConec_, slot);
        // Sent to every listed terminal, whether or not the view shows the list.
        bEnviaVivo(sock);
        sockets.push_back(sock);
    }

    // Needs `sockets` before the move below empties it, and may change the selection: with 7
    // selected and 3 and 9 listed, 3 becomes selected and entry 0 is highlighted.
    const int selected = keepSelection(sockets, sockSelecionado_);
    listedSockets_ = std::move(sockets);
    view_.setTerminalList(entries, selected);
}

// Also drops a terminal that a refresh during the start-up selected; the next refresh then picks
// its first entry.
void TerminalService::startupFinished() { sockSelecionado_ = -1; }

void TerminalService::ListBConecClick() {
    const int position = view_.highlightedTerminal();
    // A position outside the last refresh's list, -1 included, leaves the selection as it was.
    if (position < 0 || position >= static_cast<int>(listedSockets_.size())) return;
    sockSelecionado_ = listedSockets_[position];
}

void TerminalService::BtnMsgSendClick() {
    char line1[TERMLINK_LINE_BUFFER] = {};
    char line2[TERMLINK_LINE_BUFFER] = {};
    copyTerminalText(view_.instantLine1(), line1, sizeof line1);
    copyTerminalText(view_.instantLine2(), line2, sizeof line2);
    // Converted ahead of the loop, so an error here leaves every terminal without the message. The
    // cast keeps the low 16 bits: 65537 is sent as 1.
    const auto time = static_cast<std::uint16_t>(integerFromText(view_.instantTimeEx()));
    // Goes to all terminals of the last refresh, not just the selected one; before the first
    // refresh the table is all zeros and nothing is sent.
    for (const int slot : listedSlots(tabConec_))
        bSendDisplayMsg(tabConec_.TabSock[slot], line1, line2, time, kDisplayMode);
}

void TerminalService::BtnGetCfgClick() { requestConfig(sockSelecionado_); }

void TerminalService::BtnSendCfgClick() {
    // writeConfig checks this too; checking here first avoids reading the boxes when no terminal
    // is chosen.
    if (!namesTerminal(sockSelecionado_)) {
        view_.showMessage(kChooseTerminal);
        return;
    }
    ConfigTexts texts;
    for (int box = 0; box < kConfigBoxCount; ++box)
        texts[box] = view_.configBox(static_cast<ConfigBox>(box));
    writeConfig(sockSelecionado_, texts);
}

void TerminalService::requestConfig(std::int32_t sock) {
    if (!namesTerminal(sock)) {
        view_.showMessage(kChooseTerminal);
        return;
    }
    // Yellow marks a request without a reply yet; the view's default configReceived turns it
    // green.
    view_.setConfigStatus(ConfigStatus::kYellow);
    bPedeConfig(sock);
}

void TerminalService::writeConfig(std::int32_t sock, const ConfigTexts& texts) {
    if (!namesTerminal(sock)) {
        view_.showMessage(kChooseTerminal);
        return;
    }
    // Throws on a display time that is not an integer, before anything is sent.
    const TConfigTerminal record = configRecord(sock, texts);
    bMandaConfig(&record);
}

bool TerminalService::listsTerminal(std::int32_t sock) const {
    // The scan of the table takes any nonzero socket, so a negative one could be in the list; it
    // still gives false here.
    return namesTerminal(sock) &&
           std::find(listedSockets_.begin(), listedSockets_.end(), sock) != listedSockets_.end();
}

// Walks the same table in the same slot order as the refresh, so entry i belongs to
// `listedSockets_[i]`.
QStringList TerminalService::listEntries() const {
    QStringList entries;
    for (const int slot : listedSlots(tabConec_)) entries << entryOf(tabConec_, slot);
    return entries;
}

}  // namespace tivalo
