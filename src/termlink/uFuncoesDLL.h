/* termlink: the terminal server library.
 *
 * Terminals connect to the library's TCP server (docs/protocol.md); what
 * they send waits in bounded queues that the caller polls (on a timer, or
 * when the descriptor of tc_eventfd becomes readable), and commands to one
 * terminal are queued for sending. Conventions of every call below:
 *
 * - Threads: the console makes every call from its GUI thread; any thread
 *   may call, and calls are thread safe. The library runs its own I/O
 *   thread; no call waits on the network or on a terminal, and every call
 *   returns in microseconds. A send is queued, never written inline.
 * - "True" is a nonzero low byte of the int32_t result; false is 0.
 * - Buffers and records are owned by the caller and read or written only
 *   during the call; the library keeps no pointer to them. A null pointer
 *   argument makes the call return false and change nothing.
 * - Text is terminal text (Windows-1252), NUL-terminated within its buffer.
 *   Text read from a caller's buffer stops at its first NUL and never goes
 *   past the buffer's last byte (a 101-byte line gives at most 100 bytes).
 * - No call lets an exception out. Calls that need the server return false
 *   and do nothing before vInitialize and before a successful
 *   tc_startserver (dll_version, TCinet_ntoa and tc_eventfd work at any
 *   time).
 * - A socket is the library's number for one connection: positive, never
 *   reused while the process lives. A command to a socket that is not
 *   connected does nothing and returns false.
 * - A terminal silent for 15 s (no frame; it answers each keep-alive) is
 *   disconnected, and its slot freed.
 */
#ifndef TERMLINK_UFUNCOESDLL_H
#define TERMLINK_UFUNCOESDLL_H

#include <stddef.h>
#include <stdint.h>

#if defined(TERMLINK_BUILDING)
#define TERMLINK_API __attribute__((visibility("default")))
#else
#define TERMLINK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TERMLINK_MAX_SLOTS 1024
#define TERMLINK_USABLE_SLOTS 1022
#define TERMLINK_CFG_TEXT 22
#define TERMLINK_RECV_BUFFER 1024
#define TERMLINK_LINE_BUFFER 101
#define TERMLINK_ADDR_BUFFER 21

#pragma pack(push, 1)
/* The table of connected terminals. Slot i holds the socket TabSock[i]
 * (0: empty) and its IPv4 address TabUID[i] in the form TCinet_ntoa takes
 * (in_addr.s_addr: the four octets in network order as they lie in
 * memory). Slots 0 to 1021 are used, not always contiguously; a connection
 * takes the lowest free slot. Slots 1022 and 1023 are always 0. */
typedef struct TTABSOCK {
    int32_t TabSock[TERMLINK_MAX_SLOTS];
    uint32_t TabUID[TERMLINK_MAX_SLOTS];
    int32_t NumSockConec;
} TTABSOCK;

/* A terminal's network and text configuration. Each text field holds at
 * most 21 bytes of terminal text and a NUL; TempoExib is the display time. */
typedef struct TConfigTerminal {
    int32_t Socket;
    char Servidor[TERMLINK_CFG_TEXT];
    char IPCliente[TERMLINK_CFG_TEXT];
    char Mascara[TERMLINK_CFG_TEXT];
    char Texto1[TERMLINK_CFG_TEXT];
    char Texto2[TERMLINK_CFG_TEXT];
    char Texto3[TERMLINK_CFG_TEXT];
    char Texto4[TERMLINK_CFG_TEXT];
    uint8_t TempoExib;
} TConfigTerminal;

/* What happened to one terminal's connection (tc_next_event). Kind: a
 * terminal connected (its HELLO taken, it is in the table), one gone (its
 * connection ended: Reason names why, as "peer closed", "silent" or
 * "read error"), or a connection closed for sending frames above the flood
 * limit (before or after its HELLO). Socket and Slot as the table gives
 * them; Addr in the form TCinet_ntoa takes. Lost: events dropped just
 * before this one because the caller did not take them in time. */
#define TERMLINK_EVENT_CONNECTED 1
#define TERMLINK_EVENT_GONE 2
#define TERMLINK_EVENT_FLOOD 3
#define TERMLINK_REASON_TEXT 24
typedef struct TTERMEVENT {
    int32_t Kind;
    int32_t Socket;
    int32_t Slot;
    uint32_t Addr;
    uint32_t Lost;
    char Reason[TERMLINK_REASON_TEXT];
} TTERMEVENT;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(TTABSOCK) == 8196, "TTABSOCK layout");
static_assert(sizeof(TTERMEVENT) == 44, "TTERMEVENT layout");
static_assert(offsetof(TTABSOCK, TabSock) == 0, "TTABSOCK layout");
static_assert(offsetof(TTABSOCK, TabUID) == 4096, "TTABSOCK layout");
static_assert(offsetof(TTABSOCK, NumSockConec) == 8192, "TTABSOCK layout");
static_assert(sizeof(TConfigTerminal) == 159, "TConfigTerminal layout");
static_assert(offsetof(TConfigTerminal, Socket) == 0, "TConfigTerminal layout");
static_assert(offsetof(TConfigTerminal, Servidor) == 4, "TConfigTerminal layout");
static_assert(offsetof(TConfigTerminal, IPCliente) == 26, "TConfigTerminal layout");
static_assert(offsetof(TConfigTerminal, Mascara) == 48, "TConfigTerminal layout");
static_assert(offsetof(TConfigTerminal, Texto1) == 70, "TConfigTerminal layout");
static_assert(offsetof(TConfigTerminal, Texto2) == 92, "TConfigTerminal layout");
static_assert(offsetof(TConfigTerminal, Texto3) == 114, "TConfigTerminal layout");
static_assert(offsetof(TConfigTerminal, Texto4) == 136, "TConfigTerminal layout");
static_assert(offsetof(TConfigTerminal, TempoExib) == 158, "TConfigTerminal layout");
#endif

/* Marks the library ready; returns true. Calling it again changes nothing. */
TERMLINK_API int32_t vInitialize(void);

/* The library's version: major << 24 | minor << 16 | patch. */
TERMLINK_API uint32_t dll_version(void);

/* Reads section [termlink] of arquivo.ini in the executable's folder (keys
 * endereco, default 0.0.0.0, and porta, integer text, default 6150), binds
 * and starts the I/O thread. The process's soft limit of open files is raised
 * (within the hard limit) to 4096, room for 1022 terminals. Nonzero: the
 * server is running (a call while it runs changes nothing). 0 before
 * vInitialize, on a bad setting or a port in use (tc_lasterror tells why);
 * a later call tries again. */
TERMLINK_API int32_t tc_startserver(void);

/* Why the last tc_startserver that failed failed, in one line of plain
 * English (for example "cannot listen on 0.0.0.0:6150: Address already in
 * use"), until a later one succeeds. Writes at most size - 1 bytes of it to
 * buf, then a NUL, and returns the reason's whole length in bytes (more
 * than size - 1 when it was cut), so a caller can ask again with room for
 * all of it. 0, with buf holding the empty text, when there is no failure to
 * tell; 0 and nothing written when buf is null or size is below 1. Any
 * time, from any thread. */
TERMLINK_API int32_t tc_lasterror(char* buf, int32_t size);

/* Writes the whole record: every slot (free ones 0) and NumSockConec, the
 * number of connected terminals. mode: callers pass 1; every value gives the
 * same table. False (with the record all zeros) when the server is not
 * running. */
TERMLINK_API int32_t GetTabConectados(TTABSOCK* tab, int32_t mode);

/* Writes the dotted form of a TabUID address into out, NUL-terminated. */
TERMLINK_API int32_t TCinet_ntoa(uint32_t addr, char out[TERMLINK_ADDR_BUFFER]);

/* Queues a keep-alive to the terminal; it answers, which keeps it from
 * being disconnected as silent. */
TERMLINK_API int32_t bEnviaVivo(int32_t sock);

/* Dequeues the next barcode: *sock the sender, the text from buf[1]
 * (buf[0] is 0), NUL-terminated, *len its length in bytes (at most 1022),
 * *extra 0. False when none is queued; the arguments are then unchanged.
 * Each terminal's barcodes wait in a queue of their own, oldest first, and
 * the terminals take turns: each call takes the oldest barcode of the
 * terminal next in turn, which then waits behind every other terminal with
 * barcodes queued. A terminal's barcodes stay queued after it disconnects,
 * until taken. At most 16 wait per terminal: a 17th drops that terminal's
 * oldest (and 16352 in all: one more drops the oldest of the terminal next
 * in turn). */
TERMLINK_API int32_t bReceiveBarcode(int32_t* sock, int32_t* extra, char buf[TERMLINK_RECV_BUFFER],
                                     int32_t* len);

/* Dequeues the oldest card code: *sock the sender, the text from buf[0],
 * NUL-terminated (at most 1020 bytes), *value the terminal's card value.
 * False when none is queued; the arguments are then unchanged. */
TERMLINK_API int32_t bReceiveCardCode(int32_t* sock, char buf[TERMLINK_RECV_BUFFER],
                                      int32_t* value);

/* Dequeues the oldest configuration reply into the whole record, Socket =
 * the sender. When none is queued only Socket is written, with 0, and the
 * result is false. */
TERMLINK_API int32_t bReceiveConfig(TConfigTerminal* cfg);

/* Dequeues the oldest response code the terminals sent: *sock the sender,
 * *code the code. True while codes are queued; each call takes one. */
TERMLINK_API int32_t GetResponseCtr(int32_t* sock, int32_t* code);

/* Queues the two lines of a price reply to the terminal. */
TERMLINK_API int32_t bSendProdPrice(int32_t sock, const char line1[TERMLINK_LINE_BUFFER],
                                    const char line2[TERMLINK_LINE_BUFFER]);

/* Queues a two-line message to the terminal's display for time seconds;
 * mode is passed on to the terminal (callers pass 1: show it at once). */
TERMLINK_API int32_t bSendDisplayMsg(int32_t sock, const char line1[TERMLINK_LINE_BUFFER],
                                     const char line2[TERMLINK_LINE_BUFFER], uint16_t time,
                                     int32_t mode);

/* Asks the terminal for its configuration; the reply comes later through
 * bReceiveConfig. */
TERMLINK_API int32_t bPedeConfig(int32_t sock);

/* Queues the record's configuration to the terminal named in cfg->Socket. */
TERMLINK_API int32_t bMandaConfig(const TConfigTerminal* cfg);

/* A descriptor to wait on instead of polling on a timer: readable (POLLIN
 * for poll, select or epoll) while any of the four queues (barcodes, card
 * codes, configuration replies, response codes) holds an entry, and no
 * longer readable once the caller has taken every entry of all four. A
 * Linux eventfd (EFD_NONBLOCK | EFD_CLOEXEC), made at the first call; every
 * call returns the same one, and it stays open for the life of the process.
 * The library owns it: the caller only waits on it, and never reads, writes
 * or closes it. Works at any time: before vInitialize and before the server
 * starts it is simply never readable, and a server started later signals
 * through it. -1 when it cannot be made (the reason goes to stderr once; a
 * later call tries again). The queues work the same whether a caller asks
 * for it or not, and either way a poll of an empty queue makes no system
 * call.
 */
TERMLINK_API int32_t tc_eventfd(void);

/* Dequeues the oldest event of the terminals' connections into the whole
 * record (TTERMEVENT); false when none is waiting, the record then
 * unchanged. At most 4096 wait: one more drops the oldest, counted in the
 * Lost of the next one taken. Events do not make tc_eventfd readable: the
 * caller takes them at its own pace (the console, at each terminal-list
 * refresh). False while the server is not running. */
TERMLINK_API int32_t tc_next_event(TTERMEVENT* ev);

#ifdef __cplusplus
}
#endif

#endif
