// The fixed parts of the readers' messages are translated when the error is built; the data
// they carry is appended unchanged.

#include "ChildRun.h"
#include "corvane/Exceptions.h"
#include "corvane/GlobalConfig.h"
#include "corvane/LocalUsersDesc.h"
#include "corvane/TokenUsersDesc.h"
#include "utils/Translations.h"

#include <gtest/gtest.h>

namespace {

using namespace Corvane;

// The message of the reader's failure under the Russian test catalogue, in a child process so
// that the global locale of this one stays untouched.
std::string russianMessage(const std::function<void()>& reader)
{
    return UtilsTest::runInChild([&] {
        initTranslations("ru_RU.UTF-8", CORVANE_TEST_MESSAGES_DIR);
        try {
            reader();
        } catch (const ConfigurationError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    });
}

TEST(ConfigTranslation, HeadersAndInnerTextsAreTranslated)
{
    EXPECT_EQ(russianMessage([] { TokenUsersDesc::parse(R"([{"login":"ivan","auth_type":"cert"}])"); }),
              "Не удалось разобрать описание пользователей на токене:\n"
              "Неизвестный тип пользователя (доменный или локальный) для: ivan");
    EXPECT_EQ(russianMessage([] {
                  LocalUsersDesc::parse(R"([{"login":"a","token_id":"t","object_id":"01","auth_type":"x"}])");
              }),
              "Не удалось разобрать описание локальных пользователей:\nУказан неверный тип аутентификации: x");
    EXPECT_EQ(russianMessage([] { GlobalConfig::parse("[]"); }), "Не удалось разобрать файл конфигурации corvane");
}

}  // namespace
