/*
 * Creates and deletes real system accounts for tests through useradd and userdel, and knows its
 * own accounts by a marker kept in the comment (GECOS) field. Adding and removing both look the
 * name up first and leave an account without that marker alone. MarkedUser ties the pair to an
 * object's lifetime: the constructor adds, the destructor removes with the same name and marker.
 */
#include "testsupport/MarkedUsers.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include <pwd.h>

namespace TestSupport {

namespace {

bool isMarked(const passwd& entry, const std::string& marker)
{
    // The whole field must equal the marker: "test" does not match "test,,,".
    return entry.pw_gecos && entry.pw_gecos == marker;
}

// The name, the marker and the paths go into a shell command: none may hold anything it reads.
void checkWord(const std::string& word, const char* allowed)
{
    if (word.empty() || word.find_first_not_of(allowed) != std::string::npos)
        throw std::invalid_argument("unusable in a test account: " + word);
}

void checkName(const std::string& name) { checkWord(name, "abcdefghijklmnopqrstuvwxyz0123456789-"); }

void checkPath(const std::string& path)
{
    checkWord(path, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_/.");
}

}  // namespace

void addMarkedUser(const std::string& name, const std::string& marker, const AccountShape& shape)
{
    checkName(name);
    // Blanks are allowed only here, because the marker stands between single quotes in the
    // command.
    checkWord(marker, "abcdefghijklmnopqrstuvwxyz0123456789- ");
    checkPath(shape.shell);
    if (const passwd* entry = getpwnam(name.c_str())) {
        // A marked account is kept as it is, even when the shape asks for another shell or home.
        if (isMarked(*entry, marker))
            return;
        throw std::runtime_error("user " + name + " exists and was not added by a test");
    }
    std::string command = "useradd " + std::string(shape.makeHome ? "-m" : "-M") + " -s " + shape.shell;
    if (!shape.home.empty()) {
        checkPath(shape.home);
        command += " -d " + shape.home;
    }
    command += " -c '" + marker + "' " + name;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("useradd failed for " + name);
}

void removeMarkedUser(const std::string& name, const std::string& marker, bool withHome)
{
    checkName(name);
    const passwd* entry = getpwnam(name.c_str());
    if (!entry || !isMarked(*entry, marker))
        return;
    const std::string command = "userdel -f " + std::string(withHome ? "-r " : "") + name + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        std::cerr << "userdel failed for the test account " << name << "\n";
}

std::vector<std::string> markedUsers(const std::string& marker)
{
    std::vector<std::string> names;
    // Starts at the first entry, wherever an earlier walk through the user database stopped.
    setpwent();
    while (const passwd* entry = getpwent())
        if (isMarked(*entry, marker))
            names.emplace_back(entry->pw_name);
    endpwent();
    return names;
}

MarkedUser::MarkedUser(std::string name, std::string marker, const AccountShape& shape)
    : name_(std::move(name)), marker_(std::move(marker)), madeHome_(shape.makeHome)
{
    // When this throws, the object was never built and its destructor does not run.
    addMarkedUser(name_, marker_, shape);
}

MarkedUser::~MarkedUser() { removeMarkedUser(name_, marker_, madeHome_); }

}  // namespace TestSupport
