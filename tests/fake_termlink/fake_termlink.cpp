/*
 * Implements the library's C entry points over one process-wide State, so code linked with it runs
 * with no terminal. A test fills the queues and fields, runs its subject, then reads the recorded
 * calls. The receive calls record themselves before looking at their queue, so an attempt that
 * finds nothing still counts. Send calls always report success.
 */
#include "fake_termlink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fake_termlink {

State& state() {
    static State s;
    return s;
}

// Assigns over the same object: a State& held by a test stays valid, but references into its
// queues or calls do not.
void reset() { state() = State{}; }

std::vector<Call> callsNamed(const std::string& name) {
    std::vector<Call> out;
    for (const Call& c : state().calls)
        if (c.name == name) out.push_back(c);
    return out;
}

int countCalls(const std::string& name) { return static_cast<int>(callsNamed(name).size()); }

// Slots index the arrays unchecked, so the caller keeps them in range. Slots not given stay zero,
// and `count` may disagree with the sockets present.
TTABSOCK makeTable(const std::vector<Slot>& slots, int count) {
    TTABSOCK t{};
    for (const Slot& s : slots) {
        t.TabSock[s.slot] = s.sock;
        // Slot 2 gives 0x0300000A, which TCinet_ntoa prints as 10.0.0.3.
        t.TabUID[s.slot] =
            10u | (0u << 8) | (0u << 16) | (static_cast<std::uint32_t>(s.slot + 1) << 24);
    }
    t.NumSockConec = count < 0 ? static_cast<std::int32_t>(slots.size()) : count;
    return t;
}

namespace {

void record(const char* name, std::vector<std::int64_t> ints = {},
            std::vector<std::string> texts = {}) {
    // The config stays empty here; bMandaConfig fills it in through calls.back(), so nothing may
    // be recorded in between.
    state().calls.push_back(Call{name, std::move(ints), std::move(texts), std::nullopt});
}

// strnlen stops at `max`, so a line with no NUL in its 101 bytes is not read past its end.
std::string text(const char* p, std::size_t max) { return std::string(p, strnlen(p, max)); }

}  // namespace
}  // namespace fake_termlink

using fake_termlink::record;
using fake_termlink::state;

extern "C" {

int32_t vInitialize(void) {
    record("vInitialize");
    return 1;
}

int32_t tc_eventfd(void) { return state().eventFd; }

int32_t tc_next_event(TTERMEVENT*) { return 0; }

uint32_t dll_version(void) {
    record("dll_version");
    return state().version;
}

int32_t tc_startserver(void) {
    record("tc_startserver");
    // With {0, 1} scripted, the first start returns 0, the second 1, and later ones 1 again.
    if (state().startResults.empty()) return 1;
    int32_t r = state().startResults.front();
    state().startResults.pop_front();
    return r;
}

int32_t tc_lasterror(char* buf, int32_t size) {
    if (buf == nullptr || size < 1) return 0;
    const std::string& reason = state().lastError;
    // One byte is kept for the NUL: "refused" with size 4 writes "ref" and returns 7, the full
    // length, which shows the cut. The check for size < 1 keeps this subtraction from wrapping.
    const std::size_t copied = std::min(reason.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buf, reason.data(), copied);
    buf[copied] = '\0';
    return static_cast<int32_t>(reason.size());
}

int32_t GetTabConectados(TTABSOCK* tab, int32_t mode) {
    record("GetTabConectados", {mode});
    std::memcpy(tab, &state().table, sizeof(TTABSOCK));
    return 1;
}

int32_t TCinet_ntoa(uint32_t addr, char out[21]) {
    record("TCinet_ntoa", {addr});
    if (const auto& bytes = state().address) {
        // Fewer than 21 bytes leave the rest of `out` as the caller had it.
        std::memcpy(out, bytes->data(), std::min<std::size_t>(bytes->size(), 21));
        return 1;
    }
    std::snprintf(out, 21, "%u.%u.%u.%u", addr & 0xFF, (addr >> 8) & 0xFF, (addr >> 16) & 0xFF,
                  (addr >> 24) & 0xFF);
    return 1;
}

int32_t bEnviaVivo(int32_t sock) {
    record("bEnviaVivo", {sock});
    return 1;
}

int32_t bReceiveBarcode(int32_t* sock, int32_t* extra, char buf[1024], int32_t* len) {
    record("bReceiveBarcode");
    // The output arguments are left untouched when the queue is empty.
    if (state().barcodes.empty()) return state().falseResult;
    fake_termlink::Barcode b = state().barcodes.front();
    state().barcodes.pop_front();
    *sock = b.sock;
    *extra = b.extra;
    // `len` is scripted apart from the buffer, so a test can make the two disagree.
    std::memcpy(buf, b.buffer.data(), std::min<std::size_t>(b.buffer.size(), 1024));
    *len = b.len;
    return state().trueResult;
}

int32_t bReceiveCardCode(int32_t* sock, char buf[1024], int32_t* value) {
    // Records the value passed in, before the queue overwrites it, so the caller must have set it.
    record("bReceiveCardCode", {*value});
    if (state().cards.empty()) return state().falseResult;
    fake_termlink::CardCode c = state().cards.front();
    state().cards.pop_front();
    *sock = c.sock;
    std::memcpy(buf, c.buffer.data(), std::min<std::size_t>(c.buffer.size(), 1024));
    *value = c.value;
    return state().trueResult;
}

int32_t bReceiveConfig(TConfigTerminal* cfg) {
    record("bReceiveConfig", {cfg->Socket});
    // Plain 0 and 1 here, not the scripted falseResult and trueResult.
    if (state().configs.empty()) return 0;
    *cfg = state().configs.front();
    state().configs.pop_front();
    return 1;
}

int32_t GetResponseCtr(int32_t* sock, int32_t* code) {
    record("GetResponseCtr");
    if (state().responses.empty()) return state().falseResult;
    fake_termlink::Response r = state().responses.front();
    state().responses.pop_front();
    *sock = r.sock;
    *code = r.code;
    return state().trueResult;
}

int32_t bSendProdPrice(int32_t sock, const char line1[101], const char line2[101]) {
    record("bSendProdPrice", {sock},
           {fake_termlink::text(line1, 101), fake_termlink::text(line2, 101)});
    // Copies all 101 bytes, those after the NUL too, so both arrays must be that long.
    state().calls.back().buffers = {std::string(line1, 101), std::string(line2, 101)};
    return 1;
}

int32_t bSendDisplayMsg(int32_t sock, const char line1[101], const char line2[101], uint16_t time,
                        int32_t mode) {
    record("bSendDisplayMsg", {sock, time, mode},
           {fake_termlink::text(line1, 101), fake_termlink::text(line2, 101)});
    state().calls.back().buffers = {std::string(line1, 101), std::string(line2, 101)};
    return 1;
}

int32_t bPedeConfig(int32_t sock) {
    record("bPedeConfig", {sock});
    return 1;
}

int32_t bMandaConfig(const TConfigTerminal* cfg) {
    record("bMandaConfig", {cfg->Socket});
    state().calls.back().config = *cfg;
    return 1;
}

}  // extern "C"
