// Prints translations through the product's translation code, one a line, in the locale that the
// environment selects, with the catalogues of the given messages directory:
//
//   catalogue_probe MESSAGES_DIR [ID | --days N]...
//
// An ID prints its translation; --days N prints the certificate-expiry warning for N days left.
#include "corvane/CertificateExpiryWarning.h"
#include "utils/Translations.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: catalogue_probe MESSAGES_DIR [ID | --days N]...\n";
        return 2;
    }
    initTranslations("", argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--days" && i + 1 < argc)
            std::cout << Corvane::certificateExpiryWarning(std::atoi(argv[++i])).value_or("") << '\n';
        else
            std::cout << translateText(argument) << '\n';
    }
    return 0;
}
