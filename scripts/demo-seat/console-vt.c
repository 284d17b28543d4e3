/* Loaded into the demo seat's and the test rig's LightDM (LD_PRELOAD), which runs where the console devices are
 * /dev/null: the VT it activated last is the VT it reads back as the active one, as on a console
 * of its own. LightDM asks for the active VT to know which display it shows; without an answer it
 * takes the display that an unlock stops for the one shown and starts a new greeter over the
 * session. Nothing reaches the machine's console. Every other request goes to the C library, and
 * the programs LightDM starts do not inherit this library. Built as the target seat_console_vt
 * (tests/lightdm/console-vt.so in the build tree).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/vt.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>

static unsigned short active_vt;

__attribute__((constructor)) static void keep_to_this_process(void)
{
    unsetenv("LD_PRELOAD");
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);

    switch (request) {
    case VT_ACTIVATE:
        active_vt = (unsigned short)(uintptr_t)argument;
        return 0;
    case VT_WAITACTIVE:
        return 0;
    case VT_GETSTATE:
        ((struct vt_stat *)argument)->v_active = active_vt;
        return 0;
    default:
        break;
    }
    static int (*next_ioctl)(int, unsigned long, ...);
    if (!next_ioctl)
        next_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (!next_ioctl) {
        errno = ENOSYS;
        return -1;
    }
    return next_ioctl(fd, request, argument);
}
