// The console's side of the terminals: the poll tick, the price reply, the
// terminal list and the operator's commands. Calls the terminal library
// (uFuncoesDLL.h) directly; the executable links termlink, tests link a fake.
#ifndef TIVALO_SERVICE_TERMINAL_SERVICE_H
#define TIVALO_SERVICE_TERMINAL_SERVICE_H

#include <QChar>
#include <QString>
#include <cstdint>

#include "termlink/uFuncoesDLL.h"

namespace tivalo {

class ConfigQuery;
class ProductList;
class TerminalView;

// GUI thread only. Errors (tivalo::Error) propagate to the caller, whose
// guard shows the error box. Holds references; every referenced object
// outlives it.
class TerminalService {
public:
    // `tabConec`: the window's TabConec; `sockSelecionado`: the selected
    // terminal (-1 none). `decimalSeparator`: of the price text.
    TerminalService(TerminalView& view, ProductList& produto, const ConfigQuery& configuracao,
                    TTABSOCK& tabConec, std::int32_t& sockSelecionado, QChar decimalSeparator);

    void Timer2Timer();                                            // poll tick
    void ConsultaPreco(std::int32_t sock, const QString& barcode);  // price reply
    void Timer1Timer();                                            // terminal list
    void ListBConecClick();                                        // selection
    void BtnMsgSendClick();                                        // instant text
    void BtnGetCfgClick();                                         // configuration read
    void BtnSendCfgClick();                                        // configuration write

private:
    TerminalView& view_;
    ProductList& produto_;
    const ConfigQuery& configuracao_;
    TTABSOCK& tabConec_;
    std::int32_t& sockSelecionado_;
    QChar decimalSeparator_;
};

}  // namespace tivalo

#endif
