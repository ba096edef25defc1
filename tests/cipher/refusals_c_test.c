/* Refused calls read nothing: null buffers, and the order of the tests before
   the first byte is read. A "guard" buffer is a page that faults on any
   access; each case runs in a child process, so a fault shows as a failure. */
#define _DEFAULT_SOURCE
#include <quorvel.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kOverlong[] = "Cipher: Source length exceeds maximum block length!\n";
static const char kShortKey[] = "Cipher: Key must at least have a length of 5 bytes!\n";

static uint8_t* g_guard;
static uint8_t g_iv[QUORVEL_BLOCK_BYTES];
static uint8_t g_long[200];
static const uint8_t kKey[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};

/* In the child: report a failed check on stdout and end the child. */
static void check(int ok, const char* what, int line) {
    if (!ok) {
        printf("    line %d: %s\n", line, what);
        fflush(stdout);
        _exit(1);
    }
}
#define CHECK(cond) check((cond) != 0, #cond, __LINE__)

/* Whether the next block would be combined with expected: encrypting zeros
   gives the register and puts the same bytes back. */
static int registerHolds(const uint8_t* expected) {
    uint8_t zeros[QUORVEL_BLOCK_BYTES] = {0};
    return cfb_Encrypt(zeros, sizeof zeros) == 1 && memcmp(zeros, expected, sizeof zeros) == 0;
}

static int registerEmpty(void) {
    uint8_t block[QUORVEL_BLOCK_BYTES] = {0};
    return cfb_Encrypt(block, sizeof block) == 0;
}

static void encryptNullWhileLoaded(void) {
    CHECK(cfb_Init(g_iv, sizeof g_iv) == 1);
    CHECK(cfb_Encrypt(NULL, 128) == 0);
    CHECK(cfb_Encrypt(NULL, 0) == 0);
    CHECK(registerHolds(g_iv));
}

static void decryptNullWhileLoaded(void) {
    CHECK(cfb_Init(g_iv, sizeof g_iv) == 1);
    CHECK(cfb_Decrypt(NULL, 128) == 0);
    CHECK(cfb_Decrypt(NULL, 0) == 0);
    CHECK(registerHolds(g_iv));
}

static void nullIsRefusedSilentlyBeforeOverlong(void) {
    CHECK(cfb_Init(g_long, sizeof g_long) == 1);
    CHECK(cfb_Encrypt(NULL, 128) == 0);
    CHECK(cfb_Decrypt(NULL, 0) == 0);
}

static void blockCallsOnEmptyRegisterWithNull(void) {
    CHECK(cfb_Encrypt(NULL, 128) == 0);
    CHECK(cfb_Decrypt(NULL, 128) == 0);
}

static void loadOfNullWithBytesIsRefused(void) {
    CHECK(cfb_Init(NULL, 128) == 0);
    CHECK(cfb_Init(NULL, 1) == 0);
    CHECK(registerEmpty());
    CHECK(cfb_Init(g_iv, sizeof g_iv) == 1);
    CHECK(registerHolds(g_iv));
}

static void loadOfNullWithNoBytesIsALoadOfNothing(void) {
    CHECK(cfb_Init(NULL, 0) == 1);
    CHECK(registerEmpty());
    CHECK(cfb_Init(g_iv, sizeof g_iv) == 1);
    CHECK(registerHolds(g_iv));
}

static void loadOfNothingWhileLoadedIsRefused(void) {
    CHECK(cfb_Init(g_iv, sizeof g_iv) == 1);
    CHECK(cfb_Init(NULL, 0) == 0);
    CHECK(registerHolds(g_iv));
}

static void overlongDecryptReadsNothing(void) {
    CHECK(cfb_Init(g_long, sizeof g_long) == 1);
    CHECK(cfb_Decrypt(g_guard, 16) == 0);
}

static void overlongEncryptReadsNothing(void) {
    CHECK(cfb_Init(g_long, sizeof g_long) == 1);
    CHECK(cfb_Encrypt(g_guard, 128) == 0);
}

static void emptyRegisterReadsNothing(void) {
    CHECK(cfb_Encrypt(g_guard, 128) == 0);
    CHECK(cfb_Decrypt(g_guard, 128) == 0);
    CHECK(cfb_Decrypt(g_guard, 5) == 0);
}

static void secondLoadReadsNothing(void) {
    CHECK(cfb_Init(g_iv, sizeof g_iv) == 1);
    CHECK(cfb_Init(g_guard, 128) == 0);
    CHECK(registerHolds(g_iv));
}

static void shortKeyIsNotRead(void) {
    CHECK(kr_Init(g_guard, 4) == 0);
    CHECK(kr_getTavi() == NULL);
}

static void keyIsNotReadWhileASequenceExists(void) {
    CHECK(kr_Init(kKey, sizeof kKey) == 1);
    CHECK(kr_Init(g_guard, 32) == 0);
    kr_freeAll();
}

/* The harness itself: a call that does read the guard must fail its case. */
static void loadedRegisterReadsTheGuard(void) {
    CHECK(cfb_Init(g_iv, sizeof g_iv) == 1);
    cfb_Encrypt(g_guard, 128);
}

struct Case {
    const char* name;
    void (*run)(void);
    const char* expectedErr;
    int expectFault;
};

static const struct Case kCases[] = {
    {"encrypt_null_while_loaded", encryptNullWhileLoaded, "", 0},
    {"decrypt_null_while_loaded", decryptNullWhileLoaded, "", 0},
    {"null_refused_silently_before_overlong", nullIsRefusedSilentlyBeforeOverlong, "", 0},
    {"block_calls_on_empty_register_with_null", blockCallsOnEmptyRegisterWithNull, "", 0},
    {"load_of_null_with_bytes_refused", loadOfNullWithBytesIsRefused, "", 0},
    {"load_of_null_with_no_bytes_is_a_load_of_nothing", loadOfNullWithNoBytesIsALoadOfNothing, "",
     0},
    {"load_of_nothing_while_loaded_refused", loadOfNothingWhileLoadedIsRefused, "", 0},
    {"overlong_decrypt_reads_nothing", overlongDecryptReadsNothing, kOverlong, 0},
    {"overlong_encrypt_reads_nothing", overlongEncryptReadsNothing, kOverlong, 0},
    {"empty_register_reads_nothing", emptyRegisterReadsNothing, "", 0},
    {"second_load_reads_nothing", secondLoadReadsNothing, "", 0},
    {"short_key_is_not_read", shortKeyIsNotRead, kShortKey, 0},
    {"key_not_read_while_a_sequence_exists", keyIsNotReadWhileASequenceExists, "", 0},
    {"guard_faults_when_read", loadedRegisterReadsTheGuard, "", 1},
};

/* Runs one case in a child with its standard error captured; 1 when it passed. */
static int runCase(const struct Case* c) {
    char err[8192];
    size_t got = 0;
    ssize_t n;
    int errPipe[2];
    int status = 0;
    pid_t pid;

    fflush(stdout);
    if (pipe(errPipe) != 0 || (pid = fork()) < 0) {
        perror("fork");
        return 0;
    }
    if (pid == 0) {
        close(errPipe[0]);
        dup2(errPipe[1], 2);
        close(errPipe[1]);
        c->run();
        _exit(0);
    }
    close(errPipe[1]);
    while ((n = read(errPipe[0], err + got, sizeof err - 1 - got)) > 0) {
        got += (size_t)n;
    }
    close(errPipe[0]);
    err[got] = '\0';
    waitpid(pid, &status, 0);

    if (c->expectFault) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            printf("FAIL %s: the guard page was read without a fault\n", c->name);
            return 0;
        }
        return 1;
    }
    if (WIFSIGNALED(status)) {
        printf("FAIL %s: killed by signal %d (a refused call read its buffer?)\n%s", c->name,
               WTERMSIG(status), err);
        return 0;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("FAIL %s (exit %d)\n%s", c->name, WEXITSTATUS(status), err);
        return 0;
    }
    if (strcmp(err, c->expectedErr) != 0) {
        printf("FAIL %s: standard error was \"%s\", expected \"%s\"\n", c->name, err,
               c->expectedErr);
        return 0;
    }
    return 1;
}

int main(void) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    size_t i;
    int failed = 0;

    for (i = 0; i < sizeof g_iv; ++i) {
        g_iv[i] = (uint8_t)(i + 1);
    }
    memset(g_long, 0x33, sizeof g_long);

    g_guard =
        mmap(NULL, (size_t)pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (g_guard == MAP_FAILED || mprotect(g_guard, (size_t)pageSize, PROT_NONE) != 0) {
        perror("guard page");
        return 1;
    }

    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        if (runCase(&kCases[i])) {
            printf("ok   %s\n", kCases[i].name);
        } else {
            failed = 1;
        }
    }
    return failed;
}
