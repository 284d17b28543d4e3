#pragma once

#include <string>
#include <vector>

namespace UtilsTest {

// While alive, records every fsync and rename made in this test binary, in call order, as
// "fsync <path the descriptor refers to>" and "rename <from> <to>". The calls themselves go
// through unchanged.
class SyncCallLog {
public:
    SyncCallLog();
    ~SyncCallLog();
    SyncCallLog(const SyncCallLog&) = delete;
    SyncCallLog& operator=(const SyncCallLog&) = delete;

    std::vector<std::string> calls() const;
};

}  // namespace UtilsTest
