// A module that breaks its contract costs an error naming it, whatever answer it bends: every
// length, count and handle the wrapper takes from a module is checked, and no loop waits on a
// module for ever. The bending module forwards to the test token module and bends one answer.

#include "TestTokenModule.h"

#include "kestova/pkcs11/Pkcs11.h"
#include "p11bending/p11_bending.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>

using namespace kestova::pkcs11;

namespace {

// Holds the bending library loaded for one test and steers it through its two control functions.
// The setting lives in the library, not in this object, so it is put back to PBM_NONE at both ends
// of the object's life and no bend carries over to the next test.
class BendingModule {
public:
    // Opening a path that is already loaded gives the same library instance, so a bend set here
    // acts on the module that Pkcs11 uses from this path.
    BendingModule() : handle_(dlopen(P11_BENDING_MODULE, RTLD_NOW))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(dlerror());
        bend_ = reinterpret_cast<pbm_bend_fn>(dlsym(handle_, "pbm_bend"));
        calls_ = reinterpret_cast<pbm_calls_fn>(dlsym(handle_, "pbm_calls"));
        bend_(PBM_NONE, 0);
    }
    ~BendingModule()
    {
        // Must come before dlclose(), after which bend_ may point into unloaded code.
        bend_(PBM_NONE, 0);
        dlclose(handle_);
    }
    // A copy would reset the bend and close the handle a second time.
    BendingModule(const BendingModule&) = delete;
    BendingModule& operator=(const BendingModule&) = delete;

    void bend(pbm_answer answer, unsigned long value = 0) const { bend_(answer, value); }
    unsigned long calls(const char* function) const { return calls_(function); }

private:
    void* handle_;
    pbm_bend_fn bend_ = nullptr;
    pbm_calls_fn calls_ = nullptr;
};

// What the module object is asked to do once the answer is bent.
using Action = std::function<void(Pkcs11& module)>;

std::shared_ptr<Token> firstToken(Pkcs11& module)
{
    // With no slot, at(0) throws std::out_of_range, which the tests do not catch, so a broken
    // set-up cannot pass for the expected contract error.
    return module.getSlots(true).at(0)->getToken();
}

Session userSession(Pkcs11& module)
{
    Session session = firstToken(module)->openSession(CKF_RW_SESSION);
    // Must match the user_pin in the JSON that the tests insert.
    session.login("12345678", UserType::user);
    return session;
}

Object dataObject(Session& session)
{
    return session.findObjects(AttributeMap(detail::StringAttribute<AttributeType::label>("desc"))).at(0);
}

void listSlots(Pkcs11& module)
{
    module.getSlots(true);
}

void openSession(Pkcs11& module)
{
    firstToken(module)->openSession(CKF_RW_SESSION);
}

void findObjects(Pkcs11& module)
{
    // An empty template matches every object the session can see.
    userSession(module).findObjects(AttributeMap());
}

void readValue(Pkcs11& module)
{
    // Named rather than temporary, so the session still exists while the object found through it
    // is read.
    Session session = userSession(module);
    dataObject(session).getAttributes({AttributeType::label, AttributeType::value});
}

void createObject(Pkcs11& module)
{
    // A session object, with the token attribute false, is enough: the check concerns the handle
    // that comes back.
    userSession(module).createObject(AttributeMap(
        detail::EnumAttribute<AttributeType::class_, ObjectClass>(ObjectClass::data),
        detail::BoolAttribute<AttributeType::token>(false), detail::StringAttribute<AttributeType::label>("new")));
}

struct BentAnswer {
    const char* name;
    pbm_answer answer;
    // Its use depends on the answer bent: the slot count takes it as the whole number reported,
    // the lengths have it added to the true one, and answers that need no number get 0.
    unsigned long value;
    Action action;
    const char* breach;  // part of the error text after the module's path
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const BentAnswer& bent, std::ostream* out)
{
    *out << bent.name;
}

class ModuleContract : public testing::TestWithParam<BentAnswer> {
protected:
    ModuleContract()
    {
        // The breach texts depend on this object: its label "desc" is 4 bytes long, which gives
        // the 5 and the 268435460 in the table.
        testModule.insert(0, R"({"user_pin": "12345678", "objects": [{"class": 0, "label": "desc",
                                 "value": {"hex": "5b5d"}}]})");
    }

    // Members are built in this order and destroyed in reverse, so the test token module is there
    // for as long as the bending module that forwards to it.
    TestTokenModule testModule{P11_TEST_TOKEN_KESTOVA};
    BendingModule bending;
};

}  // namespace

TEST_P(ModuleContract, ABentAnswerIsAnErrorNamingTheModule)
{
    const BentAnswer& bent = GetParam();
    // Created before the bend is set: loading already asks for the slot list, and a bent answer
    // would then throw outside the try block.
    auto module = std::make_shared<Pkcs11>(P11_BENDING_MODULE);
    bending.bend(bent.answer, bent.value);
    try {
        bent.action(*module);
        FAIL() << "the bent answer was taken";
    } catch (const ModuleContractException& e) {
        // With a start position of 0, rfind() can match only at the very beginning, so the text
        // must open with the module's path.
        EXPECT_EQ(std::string(e.what()).rfind(std::string("PKCS#11 module ") + P11_BENDING_MODULE + ": ", 0), 0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(bent.breach), std::string::npos) << e.what();
    }
}

// The numbers follow from value and the wrapper's limits: 1UL << 40 is 1099511627776, 256UL << 20
// plus the label's 4 bytes is 268435460, and one more than a batch of 32 is 33. A changed limit
// must be changed here too. The names become test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    EveryCheckedAnswer, ModuleContract,
    testing::Values(
        BentAnswer{"SlotListThatKeepsGrowing", PBM_SLOT_LIST_GROWS, 0, listSlots,
                   "C_GetSlotList asked for more room 8 times in a row"},
        BentAnswer{"SlotCountBeyondAnyReader", PBM_SLOT_COUNT, 1UL << 40, listSlots,
                   "C_GetSlotList reported a length of 1099511627776 where at most 4096 can be"},
        BentAnswer{"SlotListFilledBeyondItsRoom", PBM_SLOT_LIST_OVERFILLS, 5, listSlots,
                   "C_GetSlotList reported a length of 6 where at most 1 can be"},
        BentAnswer{"SessionHandleZero", PBM_SESSION_HANDLE_ZERO, 0, openSession,
                   "C_OpenSession succeeded with the invalid handle 0"},
        BentAnswer{"FoundHandleZero", PBM_FOUND_HANDLE_ZERO, 0, findObjects,
                   "C_FindObjects succeeded with the invalid handle 0"},
        BentAnswer{"FoundCountBeyondTheBatch", PBM_FOUND_COUNT, 1, findObjects,
                   "C_FindObjects reported a length of 33 where at most 32 can be"},
        BentAnswer{"SearchWithoutEnd", PBM_FOUND_ENDLESS, 0, findObjects,
                   "C_FindObjects reported a length of 65537 where at most 65536 can be"},
        BentAnswer{"AttributeLengthOf256MiB", PBM_ATTRIBUTE_LENGTH, 256UL << 20, readValue,
                   "C_GetAttributeValue reported a length of 268435460 where at most 1048576 can be"},
        BentAnswer{"ValueLongerThanItsStorage", PBM_ATTRIBUTE_WRITTEN, 1, readValue,
                   "C_GetAttributeValue reported a length of 5 where at most 4 can be"},
        BentAnswer{"CreatedHandleZero", PBM_CREATED_HANDLE_ZERO, 0, createObject,
                   "C_CreateObject succeeded with the invalid handle 0"}),
    [](const testing::TestParamInfo<BentAnswer>& info) { return std::string(info.param.name); });

// The length a module reports first may be larger than the value it then writes: the value keeps
// the length of the second answer, without trailing zeros.
TEST(ModuleContractValues, AValueKeepsTheLengthOfTheSecondAnswer)
{
    TestTokenModule testModule{P11_TEST_TOKEN_KESTOVA};
    testModule.insert(0, R"({"user_pin": "12345678", "objects": [{"class": 0, "label": "desc",
                             "value": {"hex": "5b5d"}}]})");
    BendingModule bending;
    auto module = std::make_shared<Pkcs11>(P11_BENDING_MODULE);
    // With 1000 added, the four-byte label is first reported as 1004 bytes long.
    bending.bend(PBM_ATTRIBUTE_LENGTH, 1000);
    Session session = userSession(*module);
    const AttributeMap values = dataObject(session).getAttributes({AttributeType::label, AttributeType::value});
    const auto* value = dynamic_cast<const AttributeOf<AttributeType::value>*>(values.find(AttributeType::value));
    const auto* label = dynamic_cast<const AttributeOf<AttributeType::label>*>(values.find(AttributeType::label));
    // These stop the test before a missing attribute is dereferenced below.
    ASSERT_NE(value, nullptr);
    ASSERT_NE(label, nullptr);
    // Comparing the whole vector also catches zeros left at the end if the storage kept its first,
    // larger size.
    EXPECT_EQ(value->value(), (std::vector<std::uint8_t>{0x5b, 0x5d}));
    EXPECT_EQ(label->value(), "desc");
}

// A module whose slot list never settles is refused when it is loaded, after a bounded number of
// calls, so the module search goes on.
TEST(ModuleContractLoading, AModuleWhoseSlotListNeverSettlesIsRefused)
{
    TestTokenModule testModule{P11_TEST_TOKEN_KESTOVA};
    testModule.insert(0, R"({"user_pin": "12345678"})");
    BendingModule bending;
    // Set before the module object exists, since loading itself is what has to fail here.
    bending.bend(PBM_SLOT_LIST_GROWS);
    EXPECT_THROW(std::make_shared<Pkcs11>(P11_BENDING_MODULE), ModuleContractException);
    // Eight rounds of two calls each, one for the count and one for the list, matching the limit
    // of 8 named in the error text.
    EXPECT_EQ(bending.calls("C_GetSlotList"), 16u);
}
