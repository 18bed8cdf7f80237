// The console's side of the terminals: the poll tick, the price reply, the
// terminal list and the operator's commands. Calls the terminal library
// (uFuncoesDLL.h) directly; the executable links termlink, tests link a fake.
#ifndef TIVALO_SERVICE_TERMINAL_SERVICE_H
#define TIVALO_SERVICE_TERMINAL_SERVICE_H

#include <QChar>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "service/terminal_view.h"
#include "termlink/uFuncoesDLL.h"

namespace tivalo {

class ConfigQuery;
class ProductList;

// GUI thread only. Errors (tivalo::Error) propagate to the caller, whose
// guard shows the error box; a handler that throws has sent nothing after
// the failing step. Holds references; every referenced object outlives it.
//
// Every buffer and record passed to the terminal library is local to the
// handler and lives only for the call. Between calls the service keeps the
// terminal list's state, which it alone changes: the table of the last
// refresh (TabConec), the sockets of that refresh's entries, and the
// selected terminal (SockSelecionado). The window shows what the service
// tells it through the view.
class TerminalService {
public:
    using Clock = std::chrono::steady_clock;
    // The time the poll tick's budgets are measured with.
    using Now = std::function<Clock::time_point()>;

    // `decimalSeparator`: of the price text. `now`: the steady clock when
    // empty. No terminal is selected (SockSelecionado 0) until the start-up
    // has finished.
    TerminalService(TerminalView& view, ProductList& produto, const ConfigQuery& configuracao,
                    QChar decimalSeparator, Now now = {});

    // What one poll tick takes at most. Barcodes and card codes: until
    // their queue is empty, kTakenPerStep are taken or kStepTime has passed
    // since the step took its first, whichever comes first. Response codes:
    // kResponsesPerTick. The rest wait, in order, for the next ticks, so
    // terminals that send faster than the console answers and logs cannot
    // hold the GUI thread in one tick.
    static constexpr int kTakenPerStep = 256;
    static constexpr std::chrono::microseconds kStepTime{5000};
    static constexpr int kResponsesPerTick = 256;

    // The poll tick: the barcodes (each answered at once, then logged), the
    // card codes, one configuration reply, the response codes. The tick's
    // log lines go to the view in one append at its end, in the order the
    // messages were taken; when a price reply fails, the lines taken before
    // it are appended and the error propagates.
    void Timer2Timer();
    void ConsultaPreco(std::int32_t sock, const QString& barcode);  // price reply
    void Timer1Timer();                                             // terminal list
    void ListBConecClick();                                         // selection
    void BtnMsgSendClick();                                         // instant text
    void BtnGetCfgClick();                                          // configuration read
    void BtnSendCfgClick();                                         // configuration write

    // The configuration commands for terminal `sock` (the buttons' for
    // SockSelecionado): a `sock` that names no terminal gets the message
    // "Escolha o Terminal." and nothing is sent. The reply comes through
    // the poll tick (TerminalView::configReceived).
    void requestConfig(std::int32_t sock);
    void writeConfig(std::int32_t sock, const ConfigTexts& texts);
    // Whether the last refresh listed terminal `sock`.
    bool listsTerminal(std::int32_t sock) const;
    // The list's entries of the last refresh, made now (the same texts the
    // refresh gives a view that shows them).
    QStringList listEntries() const;

    // The start-up's last step: from now on SockSelecionado is -1 until a
    // refresh lists a terminal.
    void startupFinished();

    // The table of connected terminals of the last refresh, byte for byte;
    // all zeros until the first.
    const TTABSOCK& TabConec() const { return tabConec_; }
    // The socket of each entry of the last refresh, in list order.
    const std::vector<std::int32_t>& listedSockets() const { return listedSockets_; }
    // The terminal the configuration commands address: 0 while the start-up
    // runs, -1 once it has finished and while no terminal is listed, else
    // the terminal of the entry the last refresh highlighted or the operator
    // clicked. 0 and -1 name no terminal: the configuration commands answer
    // "Escolha o Terminal." for both.
    std::int32_t SockSelecionado() const { return sockSelecionado_; }

private:
    // The poll tick's storage, cleared to zeros at the start of each tick
    // and shared by its calls: the receive buffer of barcodes and card
    // codes, and the barcode's length that the card-code call then gets
    // for its value.
    struct PollStorage {
        char buffer[TERMLINK_RECV_BUFFER] = {};
        TConfigTerminal config{};
        std::int32_t sock = 0;
        std::int32_t extra = 0;
        std::int32_t length = 0;
        std::int32_t code = 0;
    };
    // Counts what a step takes against kTakenPerStep and kStepTime.
    class StepBudget;

    void takeBarcodes(PollStorage& s, QStringList& log);
    void takeCardCodes(PollStorage& s, QStringList& log);
    void takeConfigReply(PollStorage& s);
    void takeResponseCodes(PollStorage& s, QStringList& log);

    TerminalView& view_;
    ProductList& produto_;
    const ConfigQuery& configuracao_;
    QChar decimalSeparator_;
    Now now_;
    TTABSOCK tabConec_{};
    std::vector<std::int32_t> listedSockets_;
    std::int32_t sockSelecionado_ = 0;
};

}  // namespace tivalo

#endif
