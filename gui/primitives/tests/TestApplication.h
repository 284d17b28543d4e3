#pragma once

#include <QApplication>

// One QApplication for the whole test process, made on first use: widgets and the font
// database outlive single test cases when a binary runs all its cases at once.
inline QApplication& testApplication()
{
    static int argc = 1;
    static char name[] = "primitives-test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}
