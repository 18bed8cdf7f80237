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

#include "termlink/uFuncoesDLL.h"

namespace tivalo {

class ConfigQuery;
class ProductList;
class TerminalView;

// GUI thread only. Errors (tivalo::Error) propagate to the caller, whose
// guard shows the error box; a handler that throws has sent nothing after
// the failing step. Holds references; every referenced object outlives it.
//
// Every buffer and record passed to the terminal library is local to the
// handler and lives only for the call. Between calls the service keeps only
// the sockets of the entries of the last terminal-list refresh, so that a
// click selects the terminal of the entry clicked.
class TerminalService {
public:
    using Clock = std::chrono::steady_clock;
    // The time the poll tick's budgets are measured with.
    using Now = std::function<Clock::time_point()>;

    // `tabConec`: the window's TabConec; `sockSelecionado`: the selected
    // terminal (-1 none; 0, before the start-up has finished, names no
    // terminal either: the configuration commands answer "Escolha o
    // Terminal." for both). `decimalSeparator`: of the price text. `now`:
    // the steady clock when empty.
    TerminalService(TerminalView& view, ProductList& produto, const ConfigQuery& configuracao,
                    TTABSOCK& tabConec, std::int32_t& sockSelecionado, QChar decimalSeparator,
                    Now now = {});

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

    // The socket of each entry of the last refresh, in list order.
    const std::vector<std::int32_t>& listedSockets() const { return listedSockets_; }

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
    TTABSOCK& tabConec_;
    std::int32_t& sockSelecionado_;
    QChar decimalSeparator_;
    Now now_;
    std::vector<std::int32_t> listedSockets_;
};

}  // namespace tivalo

#endif
