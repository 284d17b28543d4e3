// The engine loaded, a token open and one engine session over the token's session.
#pragma once

#include <memory>

#include "EngineFixture.h"
#include "kvengine/kv_engine_p11.h"

namespace EngineTest {

template <class Token>
class TokenSessionFixture : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        token = std::make_unique<Token>();
        session = kv_eng_p11_sess_new(token->functions, token->session, 0, nullptr);
        ASSERT_NE(session, nullptr);
    }

    void TearDown() override
    {
        kv_eng_p11_sess_free(session);
        token.reset();
        EngineFixture::TearDown();
    }

    std::unique_ptr<Token> token;
    kv_eng_p11_sess *session = nullptr;
};

}  // namespace EngineTest
