/* A shared object of someone else's: its constructor leaves a mark (the
   file KFOREIGN_MARK names) as soon as anything loads it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void LeaveMark(void) {
    const char *mark = getenv("KFOREIGN_MARK");
    if (!mark) return;
    int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        (void)!write(fd, "ran\n", 4);
        close(fd);
    }
}

int foreign_answer(void) { return 42; }
