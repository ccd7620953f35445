/* SPDX-License-Identifier: MIT */
/* Runs in the guest: runs a command whose descriptor 3 reads the first COUNT bytes of FILE and
 * then fails with EIO, as a disk with a bad block does. The descriptor reads this process's own
 * memory through /proc/self/mem: COUNT bytes of a mapping with an unmapped page after them.
 *
 *   failing FILE COUNT COMMAND [ARGUMENT...]
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) {
        fputs("usage: failing FILE COUNT COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    const long page = sysconf(_SC_PAGESIZE);
    const long count = strtol(argv[2], NULL, 10);
    if (count <= 0 || count % page != 0) {
        fputs("failing: COUNT must be a whole number of pages\n", stderr);
        return 2;
    }
    unsigned char* const region =
        mmap(NULL, count + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED || munmap(region + count, page) != 0) {
        perror("mmap");
        return 1;
    }
    FILE* const file = fopen(argv[1], "rb");
    if (file == NULL || fread(region, 1, count, file) != (size_t)count) {
        perror(argv[1]);
        return 1;
    }
    fclose(file);
    const int fd = open("/proc/self/mem", O_RDONLY);
    if (fd < 0 || lseek(fd, (off_t)(unsigned long)region, SEEK_SET) < 0 || dup2(fd, 3) != 3) {
        perror("/proc/self/mem");
        return 1;
    }
    if (fd != 3) {
        close(fd);
    }
    /* The memory read is this process's: it waits for the command, which reads it from a
     * child of its own. */
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        execv(argv[3], argv + 3);
        perror(argv[3]);
        _exit(127);
    }
    close(3);
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        perror("waitpid");
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
