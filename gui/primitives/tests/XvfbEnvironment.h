#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace PanelsTest {

// A private X server for the whole test process: popups are top-level windows with a shape,
// which only a real X server places and masks.
class XvfbEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            close(ready[0]);
            // The server ends with the test process and never holds the test's output open.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string display;
        char c;
        while (read(ready[0], &c, 1) == 1 && c != '\n')
            display += c;
        close(ready[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + display).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

private:
    pid_t server = -1;
};

}  // namespace PanelsTest
