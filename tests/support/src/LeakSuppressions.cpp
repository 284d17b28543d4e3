// LeakSanitizer's settings for the test programs of the sanitizer build. The only leaks it may
// pass over are in libraries the screens' tests load, never in this project's code.

// Full stacks for every allocation: Qt and its plugins are built without frame pointers, so the
// fast unwinder stops in their first frame and no suppression could name where the leak began.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    // Qt's platform integration (the offscreen plugin's screens and cursor) is made for each
    // application object and never freed by Qt 5.15 when the object is destroyed.
    // The font patterns that FcFontMatch hands to Qt's font database, which keeps them to the end.
    // Mesa's GLX library, which Qt's xcb integration loads under Xvfb, keeps its screen
    // configurations to the end of the process.
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libfontconfig.so\n"
           "leak:libGLX_mesa.so\n";
}
