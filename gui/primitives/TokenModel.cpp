#include "TokenModel.h"

#include "Translation.h"

#include <array>

namespace Primitives {
namespace {

struct ModelEntry {
    const char* name;
    const char* icon;
};

constexpr std::array<ModelEntry, 8> kModels{{
    {"Kestova Vanta 2.0", ":images/token_icon_kv"},
    {"Kestova Vanta 3.0", ":images/token_icon_kv"},
    {"Kestova Zeno", ":images/token_icon_kv"},
    {"Kestova Sero", ":images/token_icon_kv"},
    {"JaCarta GOST", ":images/token_icon_jc"},
    {"JaCarta PKI", ":images/token_icon_jc"},
    {"YubiKey", ":images/token_icon_yk"},
    {"Unknown", ""},
}};

const ModelEntry* findModel(int model)
{
    if (model < 0 || static_cast<std::size_t>(model) >= kModels.size())
        return nullptr;
    return &kModels[static_cast<std::size_t>(model)];
}

}  // namespace

QString tokenModelName(int model)
{
    const ModelEntry* entry = findModel(model);
    return entry ? translateToQString(entry->name) : QString();
}

QString tokenModelIcon(int model)
{
    const ModelEntry* entry = findModel(model);
    return entry ? QString::fromLatin1(entry->icon) : QString();
}

}  // namespace Primitives
