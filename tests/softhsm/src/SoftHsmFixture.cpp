/*
 * Builds a throwaway SoftHSM2 store by running the softhsm2-util program. The constructor writes
 * the configuration, exports its path and only then calls initToken, because the child process
 * finds the store through the environment it inherits. A failed run surfaces as
 * std::runtime_error.
 */
#include "softhsm/SoftHsmFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace SoftHsm {
namespace {

// Runs softhsm2-util with its arguments as they are, without a shell; its output is discarded.
void runUtil(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "softhsm2-util");
    std::vector<char*> argv;
    // These pointers reach into the strings of arguments, so that vector must not change until the
    // spawn.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot run softhsm2-util");
    int status = 0;
    // A child ended by a signal counts as failed too; at(1) is the first option, such as
    // --init-token, since the program name was put at index 0.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("softhsm2-util " + arguments.at(1) + " failed");
}

}  // namespace

Fixture::Fixture() : Fixture(kLabel, kUserPin, kSoPin) {}

Fixture::Fixture(const std::string& label, const std::string& userPin, const std::string& soPin)
    : tokens_(directory_ / "tokens"), config_(directory_ / "softhsm2.conf") {
    std::filesystem::create_directory(tokens_);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it.
    std::ofstream(config_) << "directories.tokendir = " << tokens_.string() << "\n"
                           << "objectstore.backend = file\n"
                           << "log.level = ERROR\n";
    if (const char* previous = std::getenv("SOFTHSM2_CONF")) {
        hadConfig_ = true;
        previousConfig_ = previous;
    }
    setenv("SOFTHSM2_CONF", config_.c_str(), 1);
    initToken(label, userPin, soPin);
}

Fixture::~Fixture() {
    // Runs before the members are destroyed, so the variable stops naming the directory before
    // that is removed.
    if (hadConfig_)
        setenv("SOFTHSM2_CONF", previousConfig_.c_str(), 1);
    else
        unsetenv("SOFTHSM2_CONF");
}

void Fixture::initToken(const std::string& label, const std::string& userPin, const std::string& soPin) {
    runUtil({"--init-token", "--free", "--label", label, "--so-pin", soPin, "--pin", userPin});
}

}  // namespace SoftHsm
