// The terminal service wired to the fake terminal library, a recording view
// and an in-memory product list.
#ifndef TIVALO_TESTS_SERVICE_SERVICE_FIXTURE_H
#define TIVALO_TESTS_SERVICE_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/product_list.h"
#include "catalogue/uDM1.h"
#include "fake_termlink.h"
#include "memory_rows.h"
#include "recording_view.h"
#include "service/terminal_service.h"

namespace tivalo::test {

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() { fake_termlink::reset(); }

    void load(const std::vector<Product>& products) { produto.replaceRows(makeRows(products)); }
    void setFlag(std::optional<bool> flag) { configuracao.setResult(ConfiguracaoRow{1, flag}); }

    // The names of the library calls made so far, in order.
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const fake_termlink::Call& c : fake_termlink::state().calls) names.push_back(c.name);
        return names;
    }

    // A terminal-list refresh of `table`, as the 3-second tick runs it; the
    // library calls it made are forgotten.
    void refreshWith(const TTABSOCK& table) {
        fake_termlink::state().table = table;
        service.Timer1Timer();
        fake_termlink::state().calls.clear();
    }
    // Makes `sock` SockSelecionado as the console does: a refresh that lists
    // it alone; for -1, a refresh that lists nobody.
    void select(std::int32_t sock) {
        refreshWith(sock == -1 ? fake_termlink::makeTable({})
                               : fake_termlink::makeTable({{0, sock}}));
    }

    RecordingView view;
    ProductList produto;
    ConfigQuery configuracao;
    // A clock that stands still: the poll tick's budget is its count alone,
    // however slow the machine.
    TerminalService service{view, produto, configuracao, u',',
                            [] { return TerminalService::Clock::time_point{}; }};
};

// Terminal text (Windows-1252 bytes) of a UTF-8 literal, for comparing what
// was sent.
std::string cp1252(const char* utf8);

}  // namespace tivalo::test

#endif
