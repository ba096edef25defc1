/* Preloaded into the program: stands before the cipher library's calls and
   ends the process with status 97 and a line when two threads are in the
   library at once, or one calls it while another's turn (from loading the
   register to its reset) is open. The library keeps one register for the
   whole process, so either would mix two jobs' bytes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static atomic_int g_inside;
static atomic_uintptr_t g_turnOwner;

static void fail(const char* what) {
    static const char kLine[] = "cipher turn guard: ";
    (void)!write(2, kLine, sizeof kLine - 1);
    size_t length = 0;
    while (what[length] != '\0') {
        ++length;
    }
    (void)!write(2, what, length);
    (void)!write(2, "\n", 1);
    _exit(97);
}

static void enter(int opensTurn) {
    if (atomic_fetch_add(&g_inside, 1) != 0) {
        fail("two threads in the library at once");
    }
    const uintptr_t self = (uintptr_t)pthread_self();
    const uintptr_t owner = atomic_load(&g_turnOwner);
    if (owner != 0 && owner != self) {
        fail("a call during another thread's turn");
    }
    if (opensTurn) {
        atomic_store(&g_turnOwner, self);
    }
}

static void leave(int closesTurn) {
    if (closesTurn) {
        atomic_store(&g_turnOwner, 0);
    }
    atomic_fetch_sub(&g_inside, 1);
}

static void* real(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == NULL) {
        fail(name);
    }
    return found;
}

int cfb_Init(const uint8_t* data, uint32_t len) {
    static int (*next)(const uint8_t*, uint32_t);
    if (next == NULL) {
        next = (int (*)(const uint8_t*, uint32_t))real("cfb_Init");
    }
    enter(1);
    /* A little time in here, so that a second thread would come in. */
    const struct timespec pause = {0, 20000};
    nanosleep(&pause, NULL);
    const int loaded = next(data, len);
    atomic_fetch_sub(&g_inside, 1);
    return loaded;
}

#define GUARDED_BLOCK_CALL(name)                             \
    int name(uint8_t* buf, uint32_t len) {                   \
        static int (*next)(uint8_t*, uint32_t);              \
        if (next == NULL) {                                  \
            next = (int (*)(uint8_t*, uint32_t))real(#name); \
        }                                                    \
        enter(0);                                            \
        const int done = next(buf, len);                     \
        leave(0);                                            \
        return done;                                         \
    }
GUARDED_BLOCK_CALL(cfb_Encrypt)
GUARDED_BLOCK_CALL(cfb_Decrypt)

int cfb_Reset(void) {
    static int (*next)(void);
    if (next == NULL) {
        next = (int (*)(void))real("cfb_Reset");
    }
    enter(0);
    const int reset = next();
    leave(1);
    return reset;
}

int kr_Init(const uint8_t* key, uint32_t len) {
    static int (*next)(const uint8_t*, uint32_t);
    if (next == NULL) {
        next = (int (*)(const uint8_t*, uint32_t))real("kr_Init");
    }
    enter(0);
    const int ready = next(key, len);
    leave(0);
    return ready;
}

void* kr_getTavi(void) {
    static void* (*next)(void);
    if (next == NULL) {
        next = (void* (*)(void))real("kr_getTavi");
    }
    enter(0);
    void* tavi = next();
    leave(0);
    return tavi;
}

void kr_freeAll(void) {
    static void (*next)(void);
    if (next == NULL) {
        next = (void (*)(void))real("kr_freeAll");
    }
    enter(0);
    next();
    leave(0);
}
