/* A library whose C_WaitForSlotEvent blocks until the test lets it go, with the results of
 * C_Initialize and C_Finalize set by the test: a module object can be destroyed while a thread
 * waits in it, on each of the destructor's paths. The bwm_ functions are the test's controls. */
#include <p11-kit/pkcs11.h>

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static CK_RV initializeResult = CKR_OK;
static CK_RV finalizeResult = CKR_OK;
static int initialized;
static int ended;      /* every wait, now and later, ends as if the module were finalised */
static int waiting;    /* threads blocked in C_WaitForSlotEvent */
static int events;     /* events let go by the test, not yet taken */

/* The results the next C_Initialize and C_Finalize give. CKR_CRYPTOKI_ALREADY_INITIALIZED stands
 * for another owner of the initialisation: the module then counts as initialised. */
void bwm_reset(CK_RV initialize, CK_RV finalize)
{
    pthread_mutex_lock(&lock);
    initializeResult = initialize;
    finalizeResult = finalize;
    initialized = initialize == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    ended = 0;
    events = 0;
    pthread_mutex_unlock(&lock);
}

/* 1 once a thread is blocked in C_WaitForSlotEvent, 0 if none is within the time given. */
int bwm_wait_for_waiter(int milliseconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&lock);
    int timedOut = 0;
    while (waiting == 0 && !timedOut)
        timedOut = pthread_cond_timedwait(&changed, &lock, &deadline) == ETIMEDOUT;
    int found = waiting > 0;
    pthread_mutex_unlock(&lock);
    return found;
}

/* A slot event for one waiter: its wait answers slot 0. */
void bwm_post_event(void)
{
    pthread_mutex_lock(&lock);
    ++events;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

/* Ends every wait, now and later, with CKR_CRYPTOKI_NOT_INITIALIZED: a test's way out. */
void bwm_end_waits(void)
{
    pthread_mutex_lock(&lock);
    ended = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static CK_RV initialize(CK_VOID_PTR args)
{
    (void)args;
    pthread_mutex_lock(&lock);
    CK_RV rv = initializeResult;
    if (rv == CKR_OK)
        initialized = 1;
    pthread_mutex_unlock(&lock);
    return rv;
}

static CK_RV finalize(CK_VOID_PTR reserved)
{
    (void)reserved;
    pthread_mutex_lock(&lock);
    CK_RV rv = finalizeResult;
    if (rv == CKR_OK) {
        initialized = 0;
        pthread_cond_broadcast(&changed);
    }
    pthread_mutex_unlock(&lock);
    return rv;
}

static CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    (void)tokenPresent;
    (void)list;
    *count = 0;
    return CKR_OK;
}

static CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info)
{
    (void)slot;
    memset(info, 0, sizeof *info);
    return CKR_OK;
}

static CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved)
{
    (void)flags;
    (void)reserved;
    pthread_mutex_lock(&lock);
    ++waiting;
    pthread_cond_broadcast(&changed);
    while (initialized && !ended && events == 0)
        pthread_cond_wait(&changed, &lock);
    --waiting;
    CK_RV rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    if (initialized && !ended) {
        --events;
        *slot = 0;
        rv = CKR_OK;
    }
    pthread_mutex_unlock(&lock);
    return rv;
}

static CK_FUNCTION_LIST functions = {
    .version = {2, 40},
    .C_Initialize = initialize,
    .C_Finalize = finalize,
    .C_GetSlotList = getSlotList,
    .C_GetSlotInfo = getSlotInfo,
    .C_WaitForSlotEvent = waitForSlotEvent,
};

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    *list = &functions;
    return CKR_OK;
}
