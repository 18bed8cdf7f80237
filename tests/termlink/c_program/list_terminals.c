/* A terminal-side tool in plain C that links only libtermlink.so: starts the
 * server from the arquivo.ini beside it, waits until a terminal connects
 * (at most the seconds given as its argument, default 20) and lists the
 * connected terminals, one line each.
 *
 * Output: "listening" once the server runs, then "connected N" and one line
 * "socket S address A" for each terminal. Exit status: 0 listed, 1 the
 * server did not start or no terminal came in time, 2 a bad argument. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "uFuncoesDLL.h"

static TTABSOCK table;

int main(int argc, char** argv) {
    long seconds = 20;
    if (argc > 2 || (argc == 2 && ((seconds = strtol(argv[1], NULL, 10)) < 1 || seconds > 600))) {
        fprintf(stderr, "usage: list_terminals [SECONDS]  (1 to 600)\n");
        return 2;
    }

    vInitialize();
    if ((tc_startserver() & 0xff) == 0) {
        char reason[256];
        tc_lasterror(reason, (int32_t)sizeof reason);
        fprintf(stderr, "the terminal server did not start: %s\n", reason);
        return 1;
    }
    printf("listening\n");
    fflush(stdout);

    const struct timespec tick = {0, 10 * 1000 * 1000};
    for (long waited = 0; waited < seconds * 100; ++waited) {
        GetTabConectados(&table, 1);
        if (table.NumSockConec > 0) {
            printf("connected %d\n", (int)table.NumSockConec);
            for (int slot = 0; slot < TERMLINK_MAX_SLOTS; ++slot) {
                if (table.TabSock[slot] == 0) continue;
                char address[TERMLINK_ADDR_BUFFER];
                TCinet_ntoa(table.TabUID[slot], address);
                printf("socket %d address %s\n", (int)table.TabSock[slot], address);
            }
            return 0;
        }
        nanosleep(&tick, NULL);
    }
    fprintf(stderr, "no terminal connected within %ld s\n", seconds);
    return 1;
}
