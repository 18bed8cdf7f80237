/* termlink: the terminal server library.
 *
 * Conventions of every call below:
 * - Calls are made from one thread (the console's GUI thread); the library
 *   runs its own I/O thread and never blocks the caller: sends are queued,
 *   receives dequeue what the I/O thread already queued.
 * - "True" is a nonzero low byte of the int32_t result.
 * - Buffers are owned by the caller and live only for the call; the library
 *   keeps no pointer to them.
 * - Text is terminal text: Windows-1252, NUL-terminated within its buffer.
 * - No call lets an exception out; calls before vInitialize or before a
 *   successful tc_startserver return false and do nothing.
 * - A socket is the library's id of a connection: positive, never reused
 *   while the process lives.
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
/* The table of connected terminals. Slot i holds TabSock[i] (0: empty) and
 * its IPv4 address TabUID[i], in the form TCinet_ntoa takes. */
typedef struct TTABSOCK {
    int32_t TabSock[TERMLINK_MAX_SLOTS];
    uint32_t TabUID[TERMLINK_MAX_SLOTS];
    int32_t NumSockConec;
} TTABSOCK;

/* A terminal's network and text configuration. */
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
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(TTABSOCK) == 8196, "TTABSOCK layout");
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

TERMLINK_API int32_t vInitialize(void);
TERMLINK_API uint32_t dll_version(void);
TERMLINK_API int32_t tc_startserver(void); /* nonzero: the server is running */
TERMLINK_API int32_t GetTabConectados(TTABSOCK* tab, int32_t mode);
TERMLINK_API int32_t TCinet_ntoa(uint32_t addr, char out[21]);
TERMLINK_API int32_t bEnviaVivo(int32_t sock);
TERMLINK_API int32_t bReceiveBarcode(int32_t* sock, int32_t* extra, char buf[1024], int32_t* len);
TERMLINK_API int32_t bReceiveCardCode(int32_t* sock, char buf[1024], int32_t* value);
TERMLINK_API int32_t bReceiveConfig(TConfigTerminal* cfg);
TERMLINK_API int32_t GetResponseCtr(int32_t* sock, int32_t* code);
TERMLINK_API int32_t bSendProdPrice(int32_t sock, const char line1[101], const char line2[101]);
TERMLINK_API int32_t bSendDisplayMsg(int32_t sock, const char line1[101], const char line2[101],
                                     uint16_t time, int32_t mode);
TERMLINK_API int32_t bPedeConfig(int32_t sock);
TERMLINK_API int32_t bMandaConfig(const TConfigTerminal* cfg);

#ifdef __cplusplus
}
#endif

#endif
