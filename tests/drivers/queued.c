/* SPDX-License-Identifier: MIT */
/* Runs in the guest: waits until the terminal's input queue holds at least COUNT bytes, so that
 * bytes sent before a run are known to be there when it starts.
 *
 *   queued TERMINAL COUNT
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: queued TERMINAL COUNT\n", stderr);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    const long want = strtol(argv[2], NULL, 10);
    const struct timespec tick = {0, 10 * 1000 * 1000};
    int queued = 0;
    while (ioctl(fd, FIONREAD, &queued) == 0) {
        if (queued >= want) {
            return 0;
        }
        nanosleep(&tick, NULL);
    }
    perror("FIONREAD");
    return 1;
}
