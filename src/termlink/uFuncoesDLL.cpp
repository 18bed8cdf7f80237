// The C functions of uFuncoesDLL.h: argument checks and record copies
// around the library's one server. No exception leaves this file.
#include "termlink/uFuncoesDLL.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "termlink/inbox.h"
#include "termlink/library.h"
#include "termlink/protocol.h"
#include "termlink/terminal_events.h"

#ifndef TERMLINK_VERSION_MAJOR
#error "TERMLINK_VERSION_MAJOR, _MINOR and _PATCH come from the build"
#endif

namespace {

using tivalo::termlink::Library;
using tivalo::termlink::Server;
namespace wire = tivalo::termlink::wire;

// The caller's buffers hold what the protocol carries, and a NUL: a
// barcode goes from buf[1], after a 0 byte, and a card code from buf[0].
static_assert(TERMLINK_RECV_BUFFER == 1 + wire::kMaxBarcode + 1, "barcode buffer");
// Card text is copied from buf[0] with its NUL right after it, so only one spare byte is needed.
// The buffer may be larger, because card codes share the size fixed by the barcodes.
static_assert(TERMLINK_RECV_BUFFER >= wire::kMaxCardText + 1, "card code buffer");
// bufferText gives at most size - 1 bytes of a line, so this equality means a caller's line can't
// be longer than kMaxLine.
static_assert(TERMLINK_LINE_BUFFER == wire::kMaxLine + 1, "display line buffer");
static_assert(TERMLINK_CFG_TEXT == wire::kMaxConfigText + 1, "configuration text field");
// The bounds of the barcodes waiting, as uFuncoesDLL.h tells its callers.
static_assert(tivalo::termlink::InboxLimits{}.barcodesPerTerminal == 16, "barcodes per terminal");
// 16352 is 1022 usable slots times 16 barcodes each; a change to either bound has to change this
// one as well.
static_assert(tivalo::termlink::InboxLimits{}.barcodes == 16352, "barcodes in all");

// Runs `body`, turning any exception into false.
template <typename Body>
int32_t guarded(Body body) noexcept {
    // An exception must not unwind into a C caller. The catch also covers a failed allocation in
    // the body, for instance while configOf builds its strings.
    try {
        return body() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Null while there is no server; callers test the pointer before they use it.
Server* runningServer() { return Library::instance().server(); }

// The text of a caller's buffer of `size` bytes: up to its first NUL, and
// never more than size - 1 bytes (the last byte is the terminator's place).
std::string_view bufferText(const char* buffer, std::size_t size) {
    // The search covers size - 1 bytes, so size must be at least 1: a zero would wrap round to a
    // huge length. In a 101-byte line without a NUL, bytes 0 to 99 are the text.
    const void* nul = std::memchr(buffer, 0, size - 1);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : size - 1;
    // The view points into the caller's buffer and is good only during the call.
    return {buffer, length};
}

// Copies `text` into the record field of `size` bytes, zero-filled after it.
void copyField(char* field, std::size_t size, const std::string& text) {
    // Clearing the whole field first leaves nothing of a longer earlier text behind the new one,
    // and supplies the terminating NUL. A 30-byte text in a 22-byte field is cut to 21 bytes, and
    // byte 21 stays 0.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Copies the texts into strings of its own, so the result doesn't depend on the caller's record.
// Socket is left out: it is the address of the message, and bMandaConfig reads it separately.
wire::TerminalConfig configOf(const TConfigTerminal& record) {
    wire::TerminalConfig config;
    config.server = std::string(bufferText(record.Servidor, sizeof record.Servidor));
    config.client = std::string(bufferText(record.IPCliente, sizeof record.IPCliente));
    config.mask = std::string(bufferText(record.Mascara, sizeof record.Mascara));
    config.text1 = std::string(bufferText(record.Texto1, sizeof record.Texto1));
    config.text2 = std::string(bufferText(record.Texto2, sizeof record.Texto2));
    config.text3 = std::string(bufferText(record.Texto3, sizeof record.Texto3));
    config.text4 = std::string(bufferText(record.Texto4, sizeof record.Texto4));
    config.time = record.TempoExib;
    return config;
}

// Overwrites each of the 159 bytes of the packed record (4 for Socket, 7 times 22 for the texts, 1
// for TempoExib), so a reused record keeps nothing of the previous reply.
void fillRecord(TConfigTerminal& record, std::int32_t socket, const wire::TerminalConfig& config) {
    record.Socket = socket;
    copyField(record.Servidor, sizeof record.Servidor, config.server);
    copyField(record.IPCliente, sizeof record.IPCliente, config.client);
    copyField(record.Mascara, sizeof record.Mascara, config.mask);
    copyField(record.Texto1, sizeof record.Texto1, config.text1);
    copyField(record.Texto2, sizeof record.Texto2, config.text2);
    copyField(record.Texto3, sizeof record.Texto3, config.text3);
    copyField(record.Texto4, sizeof record.Texto4, config.text4);
    record.TempoExib = config.time;
}

// The tests run left to right, so a null server is never used. Socket 0, the mark of an empty slot
// in the table, is refused here.
bool sendTo(int32_t sock, const wire::ServerMessage& message) {
    Server* server = runningServer();
    return server != nullptr && sock > 0 && server->send(sock, message);
}

// A frame written in place from the caller's text: the reply's way
// allocates nothing.
template <typename Write>
bool sendFrameTo(int32_t sock, Write write) {
    Server* server = runningServer();
    // Both refusals come before the frame is written, so a call that can't be sent never runs
    // `write`.
    if (server == nullptr || sock <= 0) return false;
    wire::FrameBytes frame;
    // `write` returns how many bytes of the frame it used, and only those are sent. The span
    // refers to this stack frame, so it must not be kept after the return.
    const std::size_t size = write(frame);
    return server->send(sock, std::span<const std::uint8_t>(frame.data(), size));
}

}  // namespace

extern "C" {

int32_t vInitialize(void) {
    Library::instance().initialize();
    return 1;
}

uint32_t dll_version(void) {
    // Version 2.3.4 gives 0x02030004. Major and minor have 8 bits each and patch has 16; a minor
    // of 256 or more would run into the major's bits.
    return (static_cast<uint32_t>(TERMLINK_VERSION_MAJOR) << 24) |
           (static_cast<uint32_t>(TERMLINK_VERSION_MINOR) << 16) |
           static_cast<uint32_t>(TERMLINK_VERSION_PATCH);
}

int32_t tc_startserver(void) { return Library::instance().start() ? 1 : 0; }

int32_t tc_lasterror(char* buf, int32_t size) {
    try {
        // size is checked before 1 is taken from it: as an unsigned value, 0 - 1 would be
        // enormous.
        if (buf == nullptr || size < 1) return 0;
        const std::string reason = Library::instance().lastError();
        // A 40-byte reason with size 16 copies 15 bytes, puts the NUL at buf[15] and returns 40,
        // which tells the caller to ask again with 41.
        const std::size_t copied = std::min(reason.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buf, reason.data(), copied);
        buf[copied] = '\0';
        return static_cast<int32_t>(std::min<std::size_t>(reason.size(), INT32_MAX));
    } catch (...) {
        // If fetching the reason throws, the caller still finds a terminated, empty text that
        // agrees with the result 0.
        if (buf != nullptr && size >= 1) buf[0] = '\0';
        return 0;
    }
}

int32_t tc_eventfd(void) {
    try {
        return Library::instance().readyDescriptor();
    } catch (...) {
        // This call doesn't use guarded, whose failure value 0 could be a real descriptor number.
        return -1;
    }
}

int32_t GetTabConectados(TTABSOCK* tab, int32_t /*mode*/) {
    return guarded([&] {
        if (tab == nullptr) return false;
        Server* server = runningServer();
        if (server == nullptr) {
            // Without a server the table is still cleared, so a caller that ignores the result
            // sees no terminals rather than its previous list.
            std::memset(tab, 0, sizeof *tab);
            return false;
        }
        server->fillTable(*tab);
        return true;
    });
}

int32_t tc_next_event(TTERMEVENT* ev) {
    return guarded([&] {
        if (ev == nullptr) return false;
        Server* server = runningServer();
        if (server == nullptr) return false;
        const std::optional<tivalo::termlink::TerminalEvent> event = server->events().take();
        if (!event) return false;
        using Kind = tivalo::termlink::TerminalEvent::Kind;
        // The event is built in a local record and assigned at the end, so an exception on the way
        // leaves *ev as it was. The zero initialisation also makes Reason empty for a connected
        // event.
        TTERMEVENT record{};
        // Any kind other than kConnected and kGone is reported as a flood, so a new kind needs a
        // branch of its own here.
        record.Kind = event->kind == Kind::kConnected ? TERMLINK_EVENT_CONNECTED
                      : event->kind == Kind::kGone    ? TERMLINK_EVENT_GONE
                                                      : TERMLINK_EVENT_FLOOD;
        record.Socket = event->socket;
        record.Slot = static_cast<int32_t>(event->slot);
        record.Addr = event->address;
        record.Lost = event->lost;
        if (event->kind != Kind::kConnected) {
            copyField(record.Reason, sizeof record.Reason,
                      tivalo::termlink::closeReasonName(event->reason));
        }
        *ev = record;
        return true;
    });
}

int32_t TCinet_ntoa(uint32_t addr, char out[TERMLINK_ADDR_BUFFER]) {
    if (out == nullptr) return 0;
    unsigned char b[4];
    std::memcpy(b, &addr, sizeof b);
    std::snprintf(out, TERMLINK_ADDR_BUFFER, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return 1;
}

int32_t bEnviaVivo(int32_t sock) {
    return guarded([&] {
        Server* server = runningServer();
        return server != nullptr && sock > 0 && server->sendKeepAlive(sock);
    });
}

int32_t bReceiveBarcode(int32_t* sock, int32_t* extra, char buf[TERMLINK_RECV_BUFFER],
                        int32_t* len) {
    return guarded([&] {
        // All pointers are checked before the take, because taking removes the barcode from the
        // queue and a bad argument would then lose it.
        if (sock == nullptr || extra == nullptr || buf == nullptr || len == nullptr) return false;
        Server* server = runningServer();
        if (server == nullptr) return false;
        auto event = server->inbox().takeBarcode();
        if (!event) return false;
        const std::size_t size = std::min(event->text.size(), wire::kMaxBarcode);
        // For "789" the buffer holds 0, '7', '8', '9', 0 and *len is 3. At the full 1022 bytes the
        // last NUL lands on buf[1023], the buffer's last byte.
        buf[0] = 0;
        std::memcpy(buf + 1, event->text.data(), size);
        buf[1 + size] = 0;
        *sock = event->socket;
        *extra = 0;
        *len = static_cast<int32_t>(size);
        return true;
    });
}

int32_t bReceiveCardCode(int32_t* sock, char buf[TERMLINK_RECV_BUFFER], int32_t* value) {
    return guarded([&] {
        if (sock == nullptr || buf == nullptr || value == nullptr) return false;
        Server* server = runningServer();
        if (server == nullptr) return false;
        auto event = server->inbox().takeCard();
        if (!event) return false;
        const std::size_t size = std::min(event->text.size(), wire::kMaxCardText);
        // Unlike a barcode, the text starts at buf[0] with no 0 byte before it.
        std::memcpy(buf, event->text.data(), size);
        buf[size] = 0;
        *sock = event->socket;
        *value = event->value;
        return true;
    });
}

int32_t bReceiveConfig(TConfigTerminal* cfg) {
    return guarded([&] {
        if (cfg == nullptr) return false;
        Server* server = runningServer();
        // A missing server and an empty queue take the same path, so Socket becomes 0 in both
        // cases.
        auto event = server ? server->inbox().takeConfig() : std::nullopt;
        if (!event) {
            cfg->Socket = 0;
            return false;
        }
        fillRecord(*cfg, event->socket, event->config);
        return true;
    });
}

int32_t GetResponseCtr(int32_t* sock, int32_t* code) {
    return guarded([&] {
        if (sock == nullptr || code == nullptr) return false;
        Server* server = runningServer();
        if (server == nullptr) return false;
        auto event = server->inbox().takeResponse();
        if (!event) return false;
        *sock = event->socket;
        *code = event->code;
        return true;
    });
}

int32_t bSendProdPrice(int32_t sock, const char line1[TERMLINK_LINE_BUFFER],
                       const char line2[TERMLINK_LINE_BUFFER]) {
    return guarded([&] {
        // The null test must come first, since bufferText reads the buffer straight away.
        if (line1 == nullptr || line2 == nullptr) return false;
        return sendFrameTo(sock, [&](wire::FrameBytes& frame) {
            return wire::writePriceFrame(frame, bufferText(line1, TERMLINK_LINE_BUFFER),
                                         bufferText(line2, TERMLINK_LINE_BUFFER));
        });
    });
}

int32_t bSendDisplayMsg(int32_t sock, const char line1[TERMLINK_LINE_BUFFER],
                        const char line2[TERMLINK_LINE_BUFFER], uint16_t time, int32_t mode) {
    return guarded([&] {
        if (line1 == nullptr || line2 == nullptr) return false;
        return sendFrameTo(sock, [&](wire::FrameBytes& frame) {
            // time and mode go to the frame writer as given; no range is checked here.
            return wire::writeDisplayFrame(frame, bufferText(line1, TERMLINK_LINE_BUFFER),
                                           bufferText(line2, TERMLINK_LINE_BUFFER), time, mode);
        });
    });
}

int32_t bPedeConfig(int32_t sock) {
    // True means the request was queued, not that the terminal has answered.
    return guarded([&] { return sendTo(sock, wire::ConfigRequest{}); });
}

int32_t bMandaConfig(const TConfigTerminal* cfg) {
    return guarded([&] {
        if (cfg == nullptr) return false;
        // A record filled by bReceiveConfig can be edited and passed back, as its Socket already
        // names the sender. After an empty receive Socket is 0, and sendTo refuses it.
        return sendTo(cfg->Socket, wire::ConfigWrite{configOf(*cfg)});
    });
}

}  // extern "C"
