// The loadable module through OpenSSL's dynamic engine, as the openssl command loads it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <openssl/engine.h>
#include <openssl/err.h>

namespace {

ENGINE *loadDynamic(const char *id)
{
    ENGINE *e = ENGINE_by_id("dynamic");
    if (e == nullptr)
        return nullptr;
    if (!ENGINE_ctrl_cmd_string(e, "SO_PATH", KVENGINE_MODULE, 0) || !ENGINE_ctrl_cmd_string(e, "ID", id, 0)
        || !ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0)) {
        ENGINE_free(e);
        return nullptr;
    }
    return e;
}

TEST(DynamicModule, LoadsUnderItsOwnId)
{
    ENGINE *e = loadDynamic("kvengine");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ENGINE_get_id(e), "kvengine");
    EXPECT_STREQ(ENGINE_get_name(e), "Kestova engine");
    ASSERT_EQ(ENGINE_init(e), 1);
    EXPECT_EQ(ENGINE_finish(e), 1);
    EXPECT_EQ(ENGINE_free(e), 1);
}

TEST(DynamicModule, RefusesAnotherId)
{
    ERR_clear_error();
    EXPECT_EQ(loadDynamic("other"), nullptr);
}

TEST(DynamicModule, BindEntryAcceptsNoIdAndChecksTheVersion)
{
    void *module = dlopen(KVENGINE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto v_check = reinterpret_cast<unsigned long (*)(unsigned long)>(dlsym(module, "v_check"));
    auto bind = reinterpret_cast<int (*)(ENGINE *, const char *, const dynamic_fns *)>(dlsym(module, "bind_engine"));
    ASSERT_NE(v_check, nullptr);
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(v_check(0x00030000), 0x00030000u);
    EXPECT_EQ(v_check(0x00020000), 0u);
    // Nothing but the two entry points is exported.
    EXPECT_EQ(dlsym(module, "kv_eng_load_engine"), nullptr);

    dynamic_fns fns{};
    fns.static_state = ENGINE_get_static_state();
    ENGINE *e = ENGINE_new();
    EXPECT_EQ(bind(e, "other", &fns), 0);
    EXPECT_EQ(bind(e, nullptr, &fns), 1);
    EXPECT_STREQ(ENGINE_get_id(e), "kvengine");
    ENGINE *second = ENGINE_new();
    EXPECT_EQ(bind(second, nullptr, &fns), 0);  // one engine at a time
    ENGINE_free(second);
    EXPECT_EQ(ENGINE_free(e), 1);
    ENGINE *again = ENGINE_new();
    EXPECT_EQ(bind(again, "kvengine", &fns), 1);
    ENGINE_free(again);
}

}  // namespace
