// LeakSanitizer's settings for the test programs of the sanitizer build. The only leaks it may
// pass over are in libraries the screens' tests load, never in this project's code.
//
// Allocations keep the fast unwinder's stacks: the full unwinder on every allocation took most of
// the screens' test time. Qt is built without frame pointers, so a stack that enters Qt ends at its
// first Qt frame, and the suppressions name the functions of Qt that allocate for themselves.

extern "C" const char* __lsan_default_suppressions()
{
    // Qt's platform integration (the offscreen plugin's screens and cursor, and the QScreen objects
    // made for them) is made for each application object and never freed by Qt 5.15 when the object
    // is destroyed; what only these blocks reach is passed over with them. No function that every
    // QObject passes through is named: its private part points back at the object, so the object
    // would be passed over too.
    // The font patterns that FcFontMatch hands to Qt's font database, which keeps them to the end.
    return "leak:libqoffscreen.so\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QScreen::QScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:libfontconfig.so\n";
}
