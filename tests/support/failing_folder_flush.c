// Loaded before the C library into a program under test: every flush of a
// folder fails as TAVIENCRYPT_FOLDER_FLUSH_FAULT says, "fsync:EIO" (a disk
// that is failing) or "open:EMFILE" (the folder's own open refused, as when
// the process is out of descriptors); flushes of files go on as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int faultOf(const char* call) {
    static const struct {
        const char* name;
        int error;
    } kErrors[] = {{"EIO", EIO},       {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
                   {"ENOMEM", ENOMEM}, {"EROFS", EROFS},   {"EINVAL", EINVAL}};
    const char* fault = getenv("TAVIENCRYPT_FOLDER_FLUSH_FAULT");
    const size_t length = strlen(call);
    if (fault == NULL || strncmp(fault, call, length) != 0 || fault[length] != ':') {
        return 0;
    }
    for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
        if (strcmp(fault + length + 1, kErrors[i].name) == 0) {
            return kErrors[i].error;
        }
    }
    return 0;
}

int fsync(int fd) {
    struct stat info;
    const int error = faultOf("fsync");
    if (error != 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = error;
        return -1;
    }
    int (*const real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}

// A folder flush opens its folder as "." under the folder's descriptor.
static int openFolder(const char* real, int folder, const char* path, int flags, mode_t mode) {
    const int error = faultOf("open");
    // O_TMPFILE holds O_DIRECTORY's bit: an unnamed temporary is no flush.
    const int tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
    if (error != 0 && !tmpfile && strcmp(path, ".") == 0 && (flags & O_DIRECTORY) != 0) {
        errno = error;
        return -1;
    }
    int (*const open)(int, const char*, int, ...) =
        (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, real);
    return open(folder, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return openFolder("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return openFolder("openat64", folder, path, flags, mode);
}
