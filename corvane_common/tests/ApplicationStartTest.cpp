/*
 * Drives the real application object through start, failed start and release, and checks its two
 * file readers against a temporary directory. The start tests call Application::instance() and
 * then ask the engine library and OpenSSL's engine list what is left behind. The file tests skip
 * that singleton: they build an ApplicationImpl directly on paths from files(), write a file with
 * the matching save function and read it back through the object.
 */
#include "EngineInitFault.h"
#include "ThrownMessage.h"
#include "corvane/Exceptions.h"
#include "corvane/details/ApplicationImpl.h"
#include "kvengine/kv_engine.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/engine.h>
#include <openssl/evp.h>

#include <fstream>
#include <string_view>

// OpenSSL cannot start again after the application object cleaned it up: every case runs in
// a process of its own (one CTest test per case).
namespace {

using namespace Corvane;
using CorvaneTest::thrownMessage;

// Whether OpenSSL's engine list holds the engine. ENGINE_by_id is no question: with none listed
// it loads a kvengine.so from OpenSSL's engines directory, where the package installs one.
bool engineListed()
{
    // ENGINE_get_next gives up the reference on the engine passed in and takes one on the engine
    // returned. A walk to the end therefore holds nothing, while leaving early has to free the
    // current engine.
    for (ENGINE* engine = ENGINE_get_first(); engine; engine = ENGINE_get_next(engine)) {
        if (std::string_view(ENGINE_get_id(engine)) == "kvengine") {
            ENGINE_free(engine);
            return true;
        }
    }
    return false;
}

TEST(ApplicationStart, InstanceStartsTheEngineAsDefaultAndReleaseEndsOpenssl)
{
    Application* application = Application::instance();
    // With no object installed, instance() makes the real implementation itself, and later calls
    // return that same object.
    ASSERT_NE(dynamic_cast<details::ApplicationImpl*>(application), nullptr);
    EXPECT_EQ(Application::instance(), application);
    ENGINE* engine = kv_eng_get0_engine();
    ASSERT_NE(engine, nullptr);
    // The engine serves ciphers by default, but random numbers stay OpenSSL's.
    ENGINE* cipherEngine = ENGINE_get_cipher_engine(NID_magma_ctr);
    EXPECT_EQ(cipherEngine, engine);
    // ENGINE_get_cipher_engine hands out a functional reference, which is given back here before
    // the release ends OpenSSL.
    ENGINE_finish(cipherEngine);
    EXPECT_NE(EVP_get_cipherbyname("magma-ctr"), nullptr);
    EXPECT_EQ(ENGINE_get_default_RAND(), nullptr);

    Application::release();
    EXPECT_FALSE(Application::exists());
    EXPECT_EQ(kv_eng_get0_engine(), nullptr);
    // A start after the release must fail with an exception and leave no half-made object behind.
    EXPECT_EQ(thrownMessage<OpensslError>([] { Application::instance(); }), "Can't init openssl");
    EXPECT_FALSE(Application::exists());
}

TEST(ApplicationStart, FailedEngineStartIsUndoneSoTheNextStartSucceeds)
{
    // The fault hits one start only, so the second instance() call below can show that the failed
    // one left nothing in its way.
    CorvaneTest::failNextEngineInit();
    EXPECT_EQ(thrownMessage<OpensslError>([] { Application::instance(); }), "Can't init kvengine");
    EXPECT_FALSE(Application::exists());
    EXPECT_EQ(kv_eng_get0_engine(), nullptr);
    EXPECT_FALSE(engineListed());

    EXPECT_NE(Application::instance(), nullptr);
    EXPECT_NE(kv_eng_get0_engine(), nullptr);
    Application::release();
}

TEST(ApplicationStart, EngineLoadedElsewhereIsLeftAlone)
{
    ASSERT_EQ(kv_eng_load_engine(), 1);
    ENGINE* foreign = kv_eng_get0_engine();
    // The engine is already loaded, so the application's own load fails. The failure path must not
    // unload an engine it did not load.
    EXPECT_EQ(thrownMessage<OpensslError>([] { Application::instance(); }), "Can't load kvengine");
    EXPECT_FALSE(Application::exists());
    EXPECT_EQ(kv_eng_get0_engine(), foreign);

    // Once the test unloads its engine, the same process can start the application normally.
    ASSERT_EQ(kv_eng_unload_engine(), 1);
    EXPECT_NE(Application::instance(), nullptr);
    Application::release();
}

class ApplicationFilesInTempDir : public testing::Test {
protected:
    // Only paths are built here. No file exists until a test writes one, and each call gives the
    // same paths.
    details::ApplicationFiles files()
    {
        details::ApplicationFiles files;
        files.libraryDirectory = dir_ / "lib";
        files.globalConfig = {dir_ / "corvane.conf", dir_ / "ca.pem"};
        files.localUsersDesc = dir_ / "localAuthDesc";
        return files;
    }

    TestSupport::TempDir dir_;
};

TEST_F(ApplicationFilesInTempDir, GlobalConfigFallsBackToTheDefaultRecordForGood)
{
    details::ApplicationImpl application(files());
    // The failed load makes globalConfig() settle on default values, which it keeps even after a
    // file appears.
    EXPECT_THROW(application.loadGlobalConfig(), ConfigFileNotFound);
    const GlobalConfig fallback = application.globalConfig();
    EXPECT_EQ(fallback.host_id, "");
    EXPECT_FALSE(fallback.system_gui);
    EXPECT_EQ(fallback.domain_type, DomainType::None);
    EXPECT_EQ(fallback.original_greeter, "");
    EXPECT_EQ(fallback.original_authselect_profile, "");
    EXPECT_EQ(fallback.ca_cert, "");

    GlobalConfig written;
    written.host_id = "host-7";
    saveGlobalConfig(written, files().globalConfig);
    // loadGlobalConfig() reads the file again and returns the new record, but does not replace the
    // one globalConfig() holds.
    EXPECT_EQ(application.loadGlobalConfig().host_id, "host-7");
    EXPECT_EQ(application.globalConfig().host_id, "");
}

TEST_F(ApplicationFilesInTempDir, GlobalConfigIsReadOnce)
{
    GlobalConfig written;
    written.host_id = "host-1";
    saveGlobalConfig(written, files().globalConfig);
    details::ApplicationImpl application(files());
    EXPECT_EQ(application.globalConfig().host_id, "host-1");

    written.host_id = "host-2";
    saveGlobalConfig(written, files().globalConfig);
    // The kept record still says host-1 although the file now says host-2; only the explicit load
    // sees the change.
    EXPECT_EQ(application.globalConfig().host_id, "host-1");
    EXPECT_EQ(application.loadGlobalConfig().host_id, "host-2");
}

TEST_F(ApplicationFilesInTempDir, LocalUsersDescIsReadOnEveryCall)
{
    details::ApplicationImpl application(files());
    // A missing file counts as an empty list, not as an error.
    EXPECT_TRUE(application.loadLocalUsersDesc().users().empty());

    LocalUserDesc record;
    record.login = "alice";
    record.tokenId = "1000";
    record.objectId = {1, 2, 3, 4, 5, 6, 7, 8};
    record.authType = AuthType::Passwd;
    saveLocalUsersDesc(LocalUsersDesc({record}), files().localUsersDesc);
    EXPECT_EQ(application.loadLocalUsersDesc().users(), std::vector<LocalUserDesc>{record});

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next read.
    std::ofstream(files().localUsersDesc) << "not json";
    EXPECT_THROW(application.loadLocalUsersDesc(), ConfigurationError);
}

}  // namespace
