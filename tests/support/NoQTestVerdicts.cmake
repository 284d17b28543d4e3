# Fails when a test source uses one of QTest's verdict macros. They report to QTest, which the
# GoogleTest binaries never run: a failing QVERIFY, QCOMPARE or QTRY_ returns from the test
# without a word and the test passes. TestSupport::waitFor is the wait that fails the test.
# Run as: cmake -DROOT=<source dir> -P NoQTestVerdicts.cmake
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*.cpp ${ROOT}/*.h)
set(found "")
foreach(source ${sources})
    if(source MATCHES "^build[^/]*/")
        continue()
    endif()
    file(STRINGS ${ROOT}/${source} lines REGEX "(^|[^A-Za-z0-9_])Q(VERIFY|VERIFY2|COMPARE|TRY_[A-Z_]+|FAIL|SKIP|EXPECT_FAIL)\\(")
    foreach(line ${lines})
        string(STRIP "${line}" line)
        string(APPEND found "  ${source}: ${line}\n")
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "QTest verdicts in GoogleTest sources (use EXPECT_/ASSERT_ and TestSupport::waitFor):\n${found}")
endif()
