#pragma once

// One initialised SoftHSM2 token and the module loaded over it; token objects are made as the
// application object's token list makes them, and raw sessions let a test look under them.

#include "corvane/details/TokenImpl.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "kestova/pkcs11/Slot.h"
#include "softhsm/SoftHsmFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace CorvaneTest {

class TokenOnSoftHsm : public testing::Test {
protected:
    std::shared_ptr<kestova::pkcs11::Token> wrapperToken()
    {
        for (const auto& slot : module_->getSlots(true)) {
            const auto token = slot->getToken();
            const std::string label(reinterpret_cast<const char*>(token->getTokenInfo().label), 32);
            if (label.rfind(SoftHsm::Fixture::kLabel, 0) == 0)
                return token;
        }
        throw std::runtime_error("the fixture's token is not listed");
    }

    std::shared_ptr<Corvane::Token> makeToken()
    {
        return std::make_shared<Corvane::details::TokenImpl>(module_, wrapperToken());
    }

    // A session of the test's own, beside those of the token objects.
    kestova::pkcs11::Session rawSession() { return wrapperToken()->openSession(CKF_RW_SESSION); }

    SoftHsm::Fixture fixture_;
    std::shared_ptr<kestova::pkcs11::Pkcs11> module_ =
        std::make_shared<kestova::pkcs11::Pkcs11>(SoftHsm::Fixture::kLibrary);
};

} // namespace CorvaneTest
