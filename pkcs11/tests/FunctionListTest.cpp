// FunctionList's own rules, over hand-built tables: missing tables and entries, the call gate,
// and the byte-packed layout of the JaCarta table. Real modules are exercised elsewhere.

#include "kestova/pkcs11/FunctionList.h"
#include "kestova/pkcs11/Exceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

using namespace kestova::pkcs11;

namespace {

// Cryptoki entries are plain function pointers and can carry no state, so the functions below
// report through globals. Nothing sets g_calls back to 0: another test using countedGetInfo must
// compare with the count it started from.
int g_calls = 0;
CK_SLOT_ID g_slot = 0;

CK_RV countedGetInfo(CK_INFO_PTR)
{
    ++g_calls;
    return CKR_OK;
}

CK_RV failingGetInfo(CK_INFO_PTR)
{
    return CKR_TOKEN_NOT_PRESENT;
}

CK_RV unblock(CK_SLOT_ID slot)
{
    // Shows that the argument arrived, while the code returned next must surface as
    // InappropriatePinException.
    g_slot = slot;
    return 0x8000000A;
}

// Compares the code, not the exception class. An exception outside Pkcs11Exception is not caught
// here and fails the test by itself.
void expectCode(const std::function<void()>& call, CK_RV expected)
{
    try {
        call();
        ADD_FAILURE() << "nothing thrown";
    } catch (const Pkcs11Exception& e) {
        EXPECT_EQ(e.code(), expected);
    }
}

}  // namespace

TEST(FunctionList, MissingVendorTablesAndNullEntriesAreNotSupported)
{
    // Value-initialised, so its entries are null: a null entry must give the same error as a table
    // that is absent.
    CK_FUNCTION_LIST standard{};
    const FunctionList functions(&standard, nullptr, nullptr);
    CK_INFO info{};
    expectCode([&] { functions.C_GetInfo(&info); }, CKR_FUNCTION_NOT_SUPPORTED);
    expectCode([&] { functions.unblockUserPinExtended(1); }, CKR_FUNCTION_NOT_SUPPORTED);
    expectCode([&] { functions.jcUnblockUserPin(1); }, CKR_FUNCTION_NOT_SUPPORTED);

    // Here the vendor tables exist, but the entries read from them are null pointers.
    std::array<unsigned char, 0x400> emptyTable{};
    const FunctionList withEmptyTables(&standard, emptyTable.data(), emptyTable.data());
    expectCode([&] { withEmptyTables.getTokenInfoExtended(1, nullptr); }, CKR_FUNCTION_NOT_SUPPORTED);
    expectCode([&] { withEmptyTables.jcGetPinInfo(1, 1, nullptr); }, CKR_FUNCTION_NOT_SUPPORTED);
}

TEST(FunctionList, ReturnCodesBecomeTheirExceptions)
{
    CK_FUNCTION_LIST standard{};
    standard.C_GetInfo = failingGetInfo;
    const FunctionList functions(&standard, nullptr, nullptr);
    CK_INFO info{};
    EXPECT_THROW(functions.C_GetInfo(&info), TokenNotPresentException);
}

TEST(FunctionList, JaCartaEntriesAreReadFromTheByteString)
{
    // Byte-packed: entry k at 2 + 8k, so entry 11 (the unblock) sits at the unaligned offset 0x5A.
    std::array<unsigned char, 0x400> table{};
    auto* entry = &unblock;
    // Copied bytewise because 0x5A is 90, not a multiple of 8, and a pointer must not be stored at
    // an unaligned address by assignment.
    std::memcpy(table.data() + 0x5A, &entry, sizeof entry);
    CK_FUNCTION_LIST standard{};
    const FunctionList functions(&standard, nullptr, table.data());
    EXPECT_THROW(functions.jcUnblockUserPin(7), InappropriatePinException);
    EXPECT_EQ(g_slot, 7u);
}

TEST(FunctionList, AClosedGateRefusesCallsWithoutReachingTheModule)
{
    CK_FUNCTION_LIST standard{};
    standard.C_GetInfo = countedGetInfo;
    CallGate gate;
    const FunctionList functions(&standard, nullptr, nullptr, &gate);
    CK_INFO info{};
    // Passing the open gate once shows that the later refusal comes from closing it.
    functions.C_GetInfo(&info);
    EXPECT_EQ(g_calls, 1);

    gate.close();
    gate.waitUntilEmpty();
    EXPECT_THROW(functions.C_GetInfo(&info), CryptokiNotInitializedException);
    // Still 1: the gate refused before the function pointer was called.
    EXPECT_EQ(g_calls, 1);
}

TEST(CallGate, ClosingWaitsForEveryThreadInsideAndRefusesNewOnes)
{
    CallGate gate;
    std::promise<void> entered;
    std::promise<void> release;
    std::thread inside([&] {
        const CallGate::Pass pass(&gate);
        // The gate has to cope with one thread entering twice. Both passes end only when the
        // lambda returns.
        const CallGate::Pass nested(&gate);  // a member called from within another
        entered.set_value();
        release.get_future().wait();
    });
    // The gate may close only after the thread is inside; otherwise its Pass would throw there,
    // and an exception leaving a thread ends the program.
    entered.get_future().wait();

    gate.close();
    EXPECT_THROW(CallGate::Pass refused{&gate}, CryptokiNotInitializedException);
    // Waiting on another thread lets the test see that the wait is still blocked after 200 ms.
    auto emptied = std::async(std::launch::async, [&] { gate.waitUntilEmpty(); });
    EXPECT_EQ(emptied.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    inside.join();
    // Ten seconds is only an upper bound; the wait returns as soon as the gate is empty.
    EXPECT_EQ(emptied.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
