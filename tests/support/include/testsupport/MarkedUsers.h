#pragma once

// Accounts of this host that tests add and remove again. Each carries a marker as its comment,
// so that nothing but an account a test added is ever removed.

#include <string>
#include <vector>

namespace TestSupport {

struct AccountShape {
    std::string shell = "/bin/sh";
    std::string home;       // empty: useradd's default, /home/<name>
    bool makeHome = true;   // else the database alone names the home
};

// Adds a marked account (names of letters, digits and dashes only); a marked one of that name left
// over by a killed run is kept, an unmarked one throws.
void addMarkedUser(const std::string& name, const std::string& marker, const AccountShape& shape = {});
// Removes the marked account, with its home directory when the test made one; any other account
// of that name stays.
void removeMarkedUser(const std::string& name, const std::string& marker, bool withHome);
std::vector<std::string> markedUsers(const std::string& marker);

// A marked account for the life of the object.
class MarkedUser {
public:
    MarkedUser(std::string name, std::string marker, const AccountShape& shape);
    ~MarkedUser();
    MarkedUser(const MarkedUser&) = delete;
    MarkedUser& operator=(const MarkedUser&) = delete;

    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string marker_;
    bool madeHome_;
};

}  // namespace TestSupport
