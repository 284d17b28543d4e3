/*
 * Turns a token model number into a display name or a picture path, using the number as an index
 * into one fixed table.
 */
#include "TokenModel.h"

#include "Translation.h"

#include <array>

namespace Primitives {
namespace {

struct ModelEntry {
    const char* name;
    const char* icon;
};

// An entry's position is its model number, so a new entry in the middle would renumber those after
// it; TokenButton also compares against such numbers. Names are translated at lookup, not here.
constexpr std::array<ModelEntry, 8> kModels{{
    {translatable("Kestova Vanta 2.0"), ":images/token_icon_kv"},
    {translatable("Kestova Vanta 3.0"), ":images/token_icon_kv"},
    {translatable("Kestova Zeno"), ":images/token_icon_kv"},
    {translatable("Kestova Sero"), ":images/token_icon_kv"},
    {translatable("JaCarta GOST"), ":images/token_icon_jc"},
    {translatable("JaCarta PKI"), ":images/token_icon_jc"},
    {translatable("YubiKey"), ":images/token_icon_yk"},
    {translatable("Unknown"), ""},
}};

const ModelEntry* findModel(int model)
{
    // With eight entries the valid numbers are 0 to 7; -1 and 8 both give null, which the two
    // lookups below turn into an empty QString.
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
