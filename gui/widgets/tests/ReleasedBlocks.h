#pragma once

// How this test program's replaced operator delete and free() release heap blocks (see
// ScribbledDelete.cpp): deleted blocks are scribbled over and held back, freed ones held back.

namespace ScreenTest {

// While alive, every small block released through operator delete or free() is kept as it was
// and not given back, so that a search of the process's memory finds what any unwiped copy of a
// secret left behind, a std::string as well as a Qt string. For the tests that search memory:
// meanwhile a use after delete of a small object is not caught. The kept blocks go back to the
// allocator when it ends. Does nothing where released memory is not ours to hold (under
// AddressSanitizer, whose heap the memory searches skip).
class ReleasedBlocksKept {
public:
    ReleasedBlocksKept();
    ~ReleasedBlocksKept();
    ReleasedBlocksKept(const ReleasedBlocksKept&) = delete;  // one span of keeping
    ReleasedBlocksKept& operator=(const ReleasedBlocksKept&) = delete;
};

}  // namespace ScreenTest
