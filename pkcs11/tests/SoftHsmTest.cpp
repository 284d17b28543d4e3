// The wrapper against SoftHSM2, a real PKCS#11 module without vendor lists or slot events.

#include <softhsm/SoftHsmFixture.h>

#include "kestova/pkcs11/Pkcs11.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace kestova::pkcs11;
using detail::BoolAttribute;
using detail::BufferAttribute;
using detail::EnumAttribute;
using detail::StringAttribute;

namespace {

// Text of a fixed-width PKCS#11 field, which is padded with blanks and has no terminating zero, so
// the size must be given. For an all-blank field find_last_not_of returns npos, npos + 1 wraps to
// 0, and the whole text is erased.
std::string fixed(const unsigned char* field, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(field), size);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own softHsm
// and its own module object.
class SoftHsmModule : public testing::Test {
protected:
    // Walks the slots that hold a token and returns the first whose trimmed label matches, or
    // null. Tokens are told apart by label, so no test depends on slot numbers or their order.
    std::shared_ptr<Token> tokenLabelled(const std::string& label)
    {
        for (const auto& slot : module->getSlots(true)) {
            const auto token = slot->getToken();
            const auto info = token->getTokenInfo();
            if (fixed(info.label, sizeof info.label) == label)
                return token;
        }
        return nullptr;
    }
    std::shared_ptr<Token> initialisedToken() { return tokenLabelled(SoftHsm::Fixture::kLabel); }
    std::shared_ptr<Token> spareToken() { return tokenLabelled(""); }

    // A read-write session on the initialised token with the user logged in. It is handed to the
    // caller, whose object then decides when the session closes.
    Session userSession()
    {
        Session session = initialisedToken()->openSession(CKF_RW_SESSION);
        session.login(SoftHsm::Fixture::kUserPin, UserType::user);
        return session;
    }

    // Template of a small data object. With the token attribute false it is a session object,
    // which goes when its session closes and is not stored on the token. The tests search by the
    // application text and compare the value bytes 1, 2, 3, so a change here must be followed
    // there.
    static AttributeMap dataObject(const std::string& label)
    {
        return AttributeMap(EnumAttribute<AttributeType::class_, ObjectClass>(ObjectClass::data),
                            BoolAttribute<AttributeType::token>(false), StringAttribute<AttributeType::label>(label),
                            StringAttribute<AttributeType::application>("corvane"),
                            BufferAttribute<AttributeType::value>(std::vector<std::uint8_t>{1, 2, 3}));
    }

    // Declared before module and so constructed before it and destroyed after it: the library is
    // loaded and finalised while softHsm still exists.
    SoftHsm::Fixture softHsm;
    std::shared_ptr<Pkcs11> module = std::make_shared<Pkcs11>(SoftHsm::Fixture::kLibrary);
};

// A second handle on the library, as another user of the module in the process would hold.
class OtherUser {
public:
    // dlopen on a library already loaded returns the same copy with its reference count raised, so
    // this object sees the same initialised or finalised state as a Pkcs11 object on that path.
    OtherUser() : library_(dlopen(SoftHsm::Fixture::kLibrary, RTLD_NOW))
    {
        auto getter = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(library_, "C_GetFunctionList"));
        // The list lies inside the library, so functions_ may be used only while library_ is open.
        getter(&functions_);
    }
    ~OtherUser() { dlclose(library_); }
    CK_FUNCTION_LIST* functions() const { return functions_; }
    // Serves as a probe of the module's state: C_GetInfo answers CKR_CRYPTOKI_NOT_INITIALIZED when
    // the library is not initialised.
    CK_RV getInfo() const
    {
        CK_INFO info{};
        return functions_->C_GetInfo(&info);
    }

private:
    void* library_;
    CK_FUNCTION_LIST* functions_ = nullptr;
};

}  // namespace

TEST(ModuleLoading, APathThatCannotBeOpenedFails)
{
    // A try block instead of EXPECT_THROW, since the text is checked as well. FAIL() returns from
    // the test, so it cannot be mistaken for the expected exception.
    try {
        Pkcs11 module("/nonexistent/libnothing.so");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed pkcs11 library loading");
    }
}

TEST(ModuleLoading, ALibraryWithoutTheListGetterIsRejected)
{
    try {
        // zlib can be loaded but exports no C_GetFunctionList, so the failure comes after the
        // loading step and has another class than for a bad path.
        Pkcs11 module("libz.so.1");
        FAIL();
    } catch (const FunctionRejectedException& e) {
        EXPECT_EQ(e.code(), 0x200u);
    }
}

TEST(ModuleLoading, AGetterThatAnswersOkWithoutAListIsRejected)
{
    // The getter's CKR_OK is not enough; the list pointer it leaves null has to be noticed too.
    EXPECT_THROW(Pkcs11 module(NULL_LIST_MODULE), FunctionRejectedException);
}

// The standard getter is asked first, whatever the compiler's order of arguments: a library
// without it fails as unloadable before any vendor getter runs.
TEST(ModuleLoading, ALibraryWithoutTheStandardGetterIsRejectedBeforeItsVendorGetters)
{
    EXPECT_THROW(Pkcs11 module(VENDOR_ONLY_MODULE), FunctionRejectedException);
}

TEST_F(SoftHsmModule, LoadsWithoutVendorListsWhoseMembersAreNotSupported)
{
    EXPECT_TRUE(module->isInitialized());
    EXPECT_NE(module->standardFunctionList(), nullptr);
    EXPECT_EQ(module->extendedFunctionList(), nullptr);
    EXPECT_EQ(module->jcFunctionList(), nullptr);
    EXPECT_EQ(module->libraryPath(), SoftHsm::Fixture::kLibrary);

    CK_INFO info{};
    module->functions().C_GetInfo(&info);
    EXPECT_EQ(fixed(info.manufacturerID, sizeof info.manufacturerID), "SoftHSM");

    const auto token = initialisedToken();
    // The token itself is valid here, so the refusal comes from the absent vendor lists.
    EXPECT_THROW(token->getTokenInfoExtended(), FunctionNotSupportedException);
    EXPECT_THROW(token->getJcPinInfo(UserType::user), FunctionNotSupportedException);
    EXPECT_THROW(token->getJcGostPinInfo(), FunctionNotSupportedException);
    EXPECT_THROW(token->jcUnblockUserPin(), FunctionNotSupportedException);
    auto session = token->openSession(CKF_RW_SESSION);
    try {
        session.unblockUserPin();
        FAIL();
    } catch (const FunctionNotSupportedException& e) {
        EXPECT_EQ(e.code(), 0x54u);
    }
}

TEST_F(SoftHsmModule, DestroyingTheOwnerFinalisesTheModule)
{
    // Has to exist before module is reset: its own reference keeps the library mapped, so that
    // getInfo can still call into it once the module object has gone.
    const OtherUser other;
    EXPECT_EQ(other.getInfo(), CKR_OK);
    module.reset();
    EXPECT_EQ(other.getInfo(), 0x190u);  // CKR_CRYPTOKI_NOT_INITIALIZED
}

// Uses the SoftHSM fixture directly instead of SoftHsmModule, whose module member would already
// have initialised the library before the test body began.
TEST(SoftHsmAlreadyInitialised, AModuleInitialisedByTheProcessIsNeitherFinalisedNorClosed)
{
    const SoftHsm::Fixture softHsm;
    {
        const OtherUser other;
        // Must come before the Pkcs11 object is made, so that its own initialisation finds the
        // library already initialised. ASSERT, as the rest would prove nothing otherwise.
        ASSERT_EQ(other.functions()->C_Initialize(nullptr), CKR_OK);
        {
            const auto module = std::make_shared<Pkcs11>(SoftHsm::Fixture::kLibrary);
            EXPECT_TRUE(module->isInitialized());
            EXPECT_FALSE(module->getSlots(true).empty());
        }
        // The module object has been destroyed at the end of the inner block, yet the library
        // still answers. Finalising is left to the one who initialised it, on the next line.
        EXPECT_EQ(other.getInfo(), CKR_OK);
        other.functions()->C_Finalize(nullptr);
    }
    // The module object's own reference on the library is kept.
    void* stillLoaded = dlopen(SoftHsm::Fixture::kLibrary, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already loaded. The other user closed its
    // handle at the end of the block above, so it does not account for the library still being
    // there. A handle obtained this way counts as a reference too, hence the dlclose.
    EXPECT_NE(stillLoaded, nullptr);
    if (stillLoaded != nullptr)
        dlclose(stillLoaded);
}

TEST_F(SoftHsmModule, ListsTheInitialisedTokenAndTheSpareOne)
{
    const auto slots = module->getSlots(true);
    EXPECT_EQ(slots.size(), 2u);
    EXPECT_EQ(module->getSlots(false).size(), 2u);
    for (const auto& slot : slots) {
        // Compares shared pointers, so getSlot must return the very object that was listed, not an
        // equal one.
        EXPECT_EQ(module->getSlot(slot->slotId()), slot);
        EXPECT_EQ(slot->getToken()->slotId(), slot->slotId());
        EXPECT_EQ(slot->getToken()->libraryPath(), SoftHsm::Fixture::kLibrary);
    }
    // Listing again keeps the same objects.
    const auto again = module->getSlots(true);
    // Also compares pointers. The order of the slots is left open, and a different number of them
    // counts as a mismatch.
    EXPECT_TRUE(std::is_permutation(slots.begin(), slots.end(), again.begin(), again.end()));
    EXPECT_EQ(module->getSlot(0xDEAD), nullptr);
}

TEST_F(SoftHsmModule, TokenNameIsTheHexadecimalSerialInDecimal)
{
    const auto token = initialisedToken();
    const auto info = token->getTokenInfo();
    const std::string serial = fixed(info.serialNumber, sizeof info.serialNumber);
    // A serial of "00ff" would give the name "255": the text is read in base 16 and printed in
    // base 10.
    EXPECT_EQ(token->getName(), std::to_string(std::stoul(serial, nullptr, 16)));
    // Equal addresses mean that getName returns a reference to one stored string and does not
    // build a new one for each call.
    EXPECT_EQ(&token->getName(), &token->getName());  // cached

    auto session = token->openSession(CKF_RW_SESSION);
    EXPECT_EQ(token->getModel(session), TokenModel::unknown);
    EXPECT_FALSE(token->slotDescription().empty());
    EXPECT_FALSE(token->slotDescription().ends_with(' '));
}

TEST_F(SoftHsmModule, ThreadsAskingForTheNameAtOnceShareOneCachedValue)
{
    const auto token = initialisedToken();
    // Sized before the threads start, so the vector does not reallocate under the references they
    // hold. Each thread writes its own element and is joined before the results are read, so the
    // test needs no lock of its own.
    std::vector<const std::string*> names(8);
    std::vector<std::thread> threads;
    for (auto& name : names)
        threads.emplace_back([&token, &name] { name = &token->getName(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto* name : names)
        EXPECT_EQ(name, names.front());
}

TEST_F(SoftHsmModule, TheSpareTokensBlankSerialHasNoName)
{
    const auto spare = spareToken();
    // ASSERT, because the next lines dereference the pointer.
    ASSERT_NE(spare, nullptr);
    // A blank serial has no hexadecimal digits to convert. The second call must fail in the same
    // way, which shows that the first left no half-made name behind.
    EXPECT_THROW(spare->getName(), std::invalid_argument);
    EXPECT_THROW(spare->getName(), std::invalid_argument);  // nothing was cached
    try {
        spare->openSession(CKF_RW_SESSION);
        FAIL();
    } catch (const TokenNotRecognizedException& e) {
        EXPECT_EQ(e.code(), 0xE1u);
    }
    EXPECT_TRUE(spare->isPresent());  // only CKR_TOKEN_NOT_PRESENT marks it gone
}

TEST_F(SoftHsmModule, LogInAndOutChangeTheSessionState)
{
    auto session = initialisedToken()->openSession(CKF_RW_SESSION);
    EXPECT_EQ(session.getState(), SessionState::publicRW);
    session.login(SoftHsm::Fixture::kUserPin, UserType::user);
    EXPECT_EQ(session.getState(), SessionState::userRW);
    // A refused second login leaves the first in force, so the logout below still has a user to
    // log out.
    EXPECT_THROW(session.login(SoftHsm::Fixture::kUserPin, UserType::user), UserAlreadyLoggedInException);
    session.logout();
    EXPECT_EQ(session.getState(), SessionState::publicRW);

    // Possible only after the logout: PKCS#11 keeps one login per token for the whole application,
    // and the administrator cannot log in while the user is.
    session.login(SoftHsm::Fixture::kSoPin, UserType::so);
    EXPECT_EQ(session.getState(), SessionState::soRW);
}

TEST_F(SoftHsmModule, WrongAndEmptyPinsAreIncorrect)
{
    auto session = initialisedToken()->openSession(CKF_RW_SESSION);
    EXPECT_THROW(session.login("000000", UserType::user), PinIncorrectException);
    // A default string_view has a null data pointer, while "" has a valid one with length 0. Both
    // forms must reach the module as a wrong PIN.
    EXPECT_THROW(session.login(std::string_view(), UserType::user), PinIncorrectException);
    EXPECT_THROW(session.login("", UserType::user), PinIncorrectException);
}

TEST_F(SoftHsmModule, SetPinTakesTheNewPinFirstAndTheOldSecond)
{
    {
        // The block closes this session before the next one opens. Closing an application's last
        // session with a token also ends its login, so the logins below are really checked against
        // the new PIN.
        auto session = userSession();
        session.setPin("24680135", SoftHsm::Fixture::kUserPin);
    }
    auto session = initialisedToken()->openSession(CKF_RW_SESSION);
    EXPECT_THROW(session.login(SoftHsm::Fixture::kUserPin, UserType::user), PinIncorrectException);
    session.login("24680135", UserType::user);
    EXPECT_EQ(session.getState(), SessionState::userRW);
}

TEST_F(SoftHsmModule, TheAdministratorInitialisesTheUserPin)
{
    {
        // Only the administrator may set the user PIN this way. The block closes the session and
        // with it the administrator's login, which would otherwise stand in the way of the user's.
        auto session = initialisedToken()->openSession(CKF_RW_SESSION);
        session.login(SoftHsm::Fixture::kSoPin, UserType::so);
        session.initPin("11223344");
    }
    auto session = initialisedToken()->openSession(CKF_RW_SESSION);
    session.login("11223344", UserType::user);
    EXPECT_EQ(session.getState(), SessionState::userRW);
}

TEST_F(SoftHsmModule, AMovedSessionIsClosedOnceByItsNewOwner)
{
    Session first = userSession();
    const CK_SESSION_HANDLE handle = first.handle();
    Session second = std::move(first);
    // Handle 0 marks a session object that no longer owns anything, so its destructor has nothing
    // to close.
    EXPECT_EQ(first.handle(), 0u);
    EXPECT_EQ(second.handle(), handle);

    // Flags 0 ask for no write access, so this session differs from the moved one and the state
    // read at the end tells which of the two third holds.
    Session third = initialisedToken()->openSession(0);
    const CK_SESSION_HANDLE replaced = third.handle();
    third = std::move(second);
    CK_SESSION_INFO info{};
    // Asked through the raw function list, as no Session object holds the replaced handle any
    // more. The assignment must have closed it, or it would stay open unnoticed.
    EXPECT_EQ(module->standardFunctionList()->C_GetSessionInfo(replaced, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(third.getState(), SessionState::userRW);
}

TEST_F(SoftHsmModule, SeventyObjectsAreCreatedFoundInBatchesAndDestroyed)
{
    auto session = userSession();
    std::vector<CK_OBJECT_HANDLE> created;
    // Only the handle is kept. The returned Object goes at once, while the object in the module
    // stays and is found below.
    for (int i = 0; i < 70; ++i)
        created.push_back(session.createObject(dataObject("object " + std::to_string(i))).handle());

    const AttributeMap search(StringAttribute<AttributeType::application>("corvane"));
    auto found = session.findObjects(search);
    // With batches of 32, 70 objects take three rounds: 32, 32 and 6. ASSERT, as the later steps
    // rely on the full set.
    ASSERT_EQ(found.size(), 70u);
    std::vector<CK_OBJECT_HANDLE> foundHandles;
    for (const auto& object : found)
        foundHandles.push_back(object.handle());
    // Compared without regard to order, which the module is free to choose.
    EXPECT_TRUE(std::is_permutation(created.begin(), created.end(), foundHandles.begin(), foundHandles.end()));
    // An empty template matches every object the session can see, so there are none besides these
    // 70.
    EXPECT_EQ(session.findObjects(AttributeMap()).size(), 70u);

    for (const auto& object : found)
        session.destroyObject(object.handle());
    EXPECT_TRUE(session.findObjects(search).empty());
}

TEST_F(SoftHsmModule, AttributesAreReadInTwoPassesLeavingOutMissingOnes)
{
    auto session = userSession();
    const Object object = session.createObject(dataObject("read me"));

    // A data object has no CKA_ID: the module marks it unavailable and the rest is read.
    const AttributeMap read = object.getAttributes(
        {AttributeType::label, AttributeType::id, AttributeType::value, AttributeType::label, AttributeType::private_});
    // Five types were asked for; the repeated label counts once and the missing id is left out,
    // which leaves label, value and private_.
    EXPECT_EQ(read.size(), 3u);
    EXPECT_EQ(read.find(AttributeType::id), nullptr);
    // A cast to a reference throws std::bad_cast if the map holds another class for this type, so
    // the attribute's class is checked along with its value.
    EXPECT_EQ(dynamic_cast<const AttributeOf<AttributeType::label>&>(*read.find(AttributeType::label)).value(),
              "read me");
    EXPECT_EQ(dynamic_cast<const AttributeOf<AttributeType::value>&>(*read.find(AttributeType::value)).value(),
              (std::vector<std::uint8_t>{1, 2, 3}));
    // dataObject does not set this attribute; the value read is the module's own default.
    EXPECT_TRUE(dynamic_cast<const AttributeOf<AttributeType::private_>&>(*read.find(AttributeType::private_)).value());

    EXPECT_EQ(object.getAttributes({}).size(), 0u);
    // An Object can be built from any handle without asking the module. The bad handle shows only
    // when attributes are read, and then it is an error, unlike a missing attribute.
    EXPECT_THROW(Object(session.functions(), session.handle(), 0xBAD).getAttributes({AttributeType::label}),
                 ObjectHandleInvalidException);
}

TEST_F(SoftHsmModule, AnEmptyLabelIsReadAsAnEmptyString)
{
    auto session = userSession();
    const Object object = session.createObject(dataObject(""));
    const AttributeMap read = object.getAttributes({AttributeType::label});
    // An empty value must stay distinct from a missing attribute: the entry is there with size 0,
    // where a missing one gives null.
    ASSERT_NE(read.find(AttributeType::label), nullptr);
    EXPECT_EQ(read.find(AttributeType::label)->size(), 0u);
}

TEST_F(SoftHsmModule, SetAttributesWritesThroughTheSession)
{
    auto session = userSession();
    const Object object = session.createObject(dataObject("before"));
    object.setAttributes(AttributeMap(StringAttribute<AttributeType::label>("after")));
    // Read from the module again, so the new label is known to have arrived there.
    const auto read = object.getAttributes({AttributeType::label});
    EXPECT_EQ(dynamic_cast<const AttributeOf<AttributeType::label>&>(*read.find(AttributeType::label)).value(), "after");
}

TEST_F(SoftHsmModule, GeneratedRsaKeyPairSignsAndKeepsItsPrivatePartsSecret)
{
    auto session = userSession();
    const std::vector<std::uint8_t> id{0xC0, 0xFF, 0xEE};
    // Both templates carry the same id, which is how one search further down finds the two halves
    // of the pair.
    const AttributeMap publicTemplate(BoolAttribute<AttributeType::token>(false),
                                      BoolAttribute<AttributeType::verify>(true), BufferAttribute<AttributeType::id>(id),
                                      AttributeOf<AttributeType::modulusBits>(1024UL),
                                      BufferAttribute<AttributeType::publicExponent>({0x01, 0x00, 0x01}));
    // Being sensitive is what makes the module withhold the private exponent and the primes when
    // they are read below.
    const AttributeMap privateTemplate(BoolAttribute<AttributeType::token>(false),
                                       BoolAttribute<AttributeType::sign>(true), BufferAttribute<AttributeType::id>(id),
                                       BoolAttribute<AttributeType::private_>(true),
                                       BoolAttribute<AttributeType::sensitive>(true));
    const CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    const auto [publicKey, privateKey] = session.generateKeyPair(publicTemplate, privateTemplate, generate);

    const auto publicRead = publicKey.getAttributes({AttributeType::class_, AttributeType::modulus});
    EXPECT_EQ(dynamic_cast<const AttributeOf<AttributeType::class_>&>(*publicRead.find(AttributeType::class_)).value(),
              ObjectClass::publicKey);
    // A modulus of 1024 bits is 1024 / 8 = 128 bytes; the signature has the same length.
    EXPECT_EQ(publicRead.find(AttributeType::modulus)->size(), 128u);

    const auto privateRead = privateKey.getAttributes(
        {AttributeType::privateExponent, AttributeType::keyType, AttributeType::prime_1});
    // Of the three types asked for only the key type may be read. The two secret ones are left out
    // in the same way as attributes an object lacks.
    EXPECT_EQ(privateRead.size(), 1u);
    EXPECT_EQ(dynamic_cast<const AttributeOf<AttributeType::keyType>&>(*privateRead.find(AttributeType::keyType)).value(),
              KeyType::rsa);
    // With nothing readable at all the result is an empty map and not an exception.
    EXPECT_TRUE(privateKey.getAttributes({AttributeType::privateExponent}).size() == 0);

    const auto found = session.findObjects(AttributeMap(BufferAttribute<AttributeType::id>(id)));
    EXPECT_EQ(found.size(), 2u);

    CK_MECHANISM sign{CKM_SHA256_RSA_PKCS, nullptr, 0};
    std::uint8_t data[] = "to be signed";
    session.functions().C_SignInit(session.handle(), &sign, privateKey.handle());
    // The usual two calls: with a null buffer C_Sign only reports the length and keeps the signing
    // operation active, so the second call needs no new C_SignInit. The data is 13 bytes in both,
    // as sizeof counts the closing zero of the 12 characters.
    CK_ULONG length = 0;
    session.functions().C_Sign(session.handle(), data, sizeof data, nullptr, &length);
    EXPECT_EQ(length, 128u);
    std::vector<std::uint8_t> signature(length);
    session.functions().C_Sign(session.handle(), data, sizeof data, signature.data(), &length);
}

TEST_F(SoftHsmModule, BlockingSlotEventWaitIsNotSupported)
{
    // The refusal has to come back as an exception at once; a wait that really blocked would hang
    // the test.
    EXPECT_THROW(module->waitForSlotEvent(), FunctionNotSupportedException);
}
