// The console's side of the terminals: the poll tick, the price reply, the
// terminal list and the operator's commands. Calls the terminal library
// (uFuncoesDLL.h) directly; the executable links termlink, tests link a fake.
#ifndef TIVALO_SERVICE_TERMINAL_SERVICE_H
#define TIVALO_SERVICE_TERMINAL_SERVICE_H

#include <QChar>
#include <QString>
#include <cstdint>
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
    // `tabConec`: the window's TabConec; `sockSelecionado`: the selected
    // terminal (-1 none; 0, before the start-up has finished, names no
    // terminal either: the configuration commands answer "Escolha o
    // Terminal." for both). `decimalSeparator`: of the price text.
    TerminalService(TerminalView& view, ProductList& produto, const ConfigQuery& configuracao,
                    TTABSOCK& tabConec, std::int32_t& sockSelecionado, QChar decimalSeparator);

    // The response codes one poll tick takes at most; the rest wait for
    // the next ticks, so terminals that send codes faster than the log
    // takes them cannot hold the GUI thread in one tick.
    static constexpr int kResponsesPerTick = 256;

    void Timer2Timer();                                             // poll tick
    void ConsultaPreco(std::int32_t sock, const QString& barcode);  // price reply
    void Timer1Timer();                                             // terminal list
    void ListBConecClick();                                         // selection
    void BtnMsgSendClick();                                         // instant text
    void BtnGetCfgClick();                                          // configuration read
    void BtnSendCfgClick();                                         // configuration write

    // The socket of each entry of the last refresh, in list order.
    const std::vector<std::int32_t>& listedSockets() const { return listedSockets_; }

private:
    TerminalView& view_;
    ProductList& produto_;
    const ConfigQuery& configuracao_;
    TTABSOCK& tabConec_;
    std::int32_t& sockSelecionado_;
    QChar decimalSeparator_;
    std::vector<std::int32_t> listedSockets_;
};

}  // namespace tivalo

#endif
