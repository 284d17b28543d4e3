/*
 * Wraps OpenSSL for RSA and GOST keys, X.509 certificates and requests, their PEM and DER forms,
 * and the encryption of short texts under a key derived from another text. OpenSSL objects are put
 * into owning pointers as soon as they exist, so a throw at a later step releases them. Most
 * failures become an OpensslError, but some functions return an empty pointer or text to say that
 * nothing was found, and their callers have to test for it. Creating certificates and requests
 * shares the subject and digest helpers, and encryption and decryption share one context setup.
 * The file readers try PEM first and then DER.
 */
#include "corvane/OpenSSLUtils.h"

#include "corvane/Exceptions.h"
#include "corvane/details/DerOctetString.h"
#include "utils/SecureWipe.h"
#include "kvengine/kv_engine_p11.h"
#include "utils/Translations.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>

namespace Corvane {
namespace {

constexpr const char* kStrongPasswordCipher = "magma-ctr";
// The bytes of the little-endian 32-bit word 0x5A1C93E7.
constexpr std::array<unsigned char, 4> kStrongPasswordIv = {0xE7, 0x93, 0x1C, 0x5A};
constexpr long kSecondsPerDay = 86400;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509PubkeyFree {
    void operator()(X509_PUBKEY* key) const { X509_PUBKEY_free(key); }
};
// Overwrites the number before freeing it, since rsaKeyParameter holds private key values this
// way.
struct BignumClearFree {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Key material and intermediate buffers are wiped when they go out of scope, whatever the way out.
class WipedBytes {
public:
    // Takes the vector by value and moves it in, so a temporary passed here hands over its buffer
    // and no second copy of the bytes remains.
    explicit WipedBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
    ~WipedBytes() { secureWipe(bytes_.data(), bytes_.size()); }
    // A copy would be another buffer holding the secret. Declaring these also suppresses the
    // implicit moves, so the bytes stay with one owner.
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    const unsigned char* data() const { return bytes_.data(); }

private:
    std::vector<unsigned char> bytes_;
};

// The RSA values used with the Chinese remainder theorem. rsaKeyParameter pads these to half the
// key size and returns all others at their natural length.
const std::set<std::string>& rsaHalfSizeParameters()
{
    static const std::set<std::string> names = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                                                OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                                OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    return names;
}

BioPtr newMemoryBio()
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        throw OpensslError("Can't create BIO");
    return bio;
}

// The BIO keeps ownership of its buffer; the text returned is a copy and outlives it.
std::string memoryBioText(BIO* bio)
{
    BUF_MEM* memory = nullptr;
    if (BIO_get_mem_ptr(bio, &memory) <= 0 || memory == nullptr)
        throw OpensslError("Can't get mem from BIO");
    // The buffer is not NUL-terminated, so the length has to be given.
    return std::string(memory->data, memory->length);
}

std::string quoted(const std::filesystem::path& path)
{
    return "\"" + path.string() + "\"";
}

// Never returns an empty pointer, so the readers can use the result without a test.
BioPtr openFileBio(const std::filesystem::path& path)
{
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio)
        throw OpensslError("Failed to read file: " + quoted(path));
    return bio;
}

// CN and C always (OpenSSL's size rules apply), the others only where given.
void addSubjectEntries(X509_NAME* subject, const DistinguishedName& name)
{
    // The first -1 lets OpenSSL measure the value up to its NUL; the last two arguments append it
    // as a new entry, so the subject keeps the order of the calls. An empty common name or a
    // country that is not two characters long is refused by OpenSSL and throws.
    const auto add = [subject](const char* field, const std::string& value) {
        if (X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1)
            throw OpensslError("Failed while setting DN values");
    };
    add("CN", name.commonName);
    add("C", name.country);
    const std::pair<const char*, const std::string*> optional[] = {{"O", &name.organization},
                                                                   {"ST", &name.stateOrProvince},
                                                                   {"L", &name.locality},
                                                                   {"streetAddress", &name.streetAddress}};
    // Empty values are skipped because OpenSSL would not take them as entries: with only the
    // locality given, the subject is CN, C, L.
    for (const auto& [field, value] : optional)
        if (!value->empty())
            add(field, *value);
}

// GOST keys sign with the digest their key method names (the engine's Streebog of the key's
// size); the others with SHA-256.
const EVP_MD* signingDigest(const EVP_PKEY* key)
{
    // A null digest makes the signing functions ask the key's method for its default.
    return isGostKey(key) ? nullptr : EVP_sha256();
}

CipherContextPtr strongPasswordContext(const unsigned char* key, bool encrypt)
{
    // Finds only ciphers already registered in the process, so whatever provides this one must be
    // loaded before the first encryption or decryption.
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(kStrongPasswordCipher);
    if (cipher == nullptr)
        throw OpensslError("Can't find cipher");
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    if (!context)
        throw OpensslError("Can't create new cipher context.");
    // The key is passed without a length: the cipher reads as many bytes as it needs. Magma takes
    // 256 bits, which is exactly the 32 bytes of the SHA-256 digest both callers pass.
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key, kStrongPasswordIv.data(), encrypt ? 1 : 0) != 1)
        throw OpensslError(encrypt ? "Can't init encrypt context" : "Can't init decrypt context");
    return context;
}

// The EVP update functions take the length as an int. INT_MAX itself still passes; one byte more
// throws instead of wrapping to a negative length.
int checkedLength(std::size_t size)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        throw OpensslError("Text too long for the cipher");
    return static_cast<int>(size);
}

// Serials are positive: 128 random bits with the top one set, within the 20 octets certificates allow.
void setRandomSerial(X509* certificate)
{
    // 128 bits are 16 octets. With the top bit set, DER puts a zero octet in front to keep the
    // number positive, which makes 17 of the 20 allowed.
    constexpr int kSerialBits = 128;
    const std::unique_ptr<BIGNUM, BignumClearFree> serial(BN_new());
    // BN_to_ASN1_INTEGER writes into the serial number the certificate already owns, so its result
    // must not be freed.
    if (!serial || BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) == nullptr)
        throw OpensslError("Failed while setting certificate serial number");
}

} // namespace

// An RSA key restricted to PSS has an identifier of its own and is not counted here.
bool isRsaKey(const EVP_PKEY* key)
{
    return EVP_PKEY_get_id(key) == NID_rsaEncryption;
}

bool isGost2012_256Key(const EVP_PKEY* key)
{
    return EVP_PKEY_get_id(key) == NID_id_GostR3410_2012_256;
}

bool isGost2012_512Key(const EVP_PKEY* key)
{
    return EVP_PKEY_get_id(key) == NID_id_GostR3410_2012_512;
}

// Covers the two 2012 key sizes only. signingDigest relies on this, so any other kind of key is
// signed with SHA-256.
bool isGostKey(const EVP_PKEY* key)
{
    return isGost2012_256Key(key) || isGost2012_512Key(key);
}

EvpPkeyPtr generateRsaKey(int bits)
{
    // Tested before the cast, which would turn -1 into 4294967295 bits.
    if (bits <= 0)
        throw OpensslError("Failed while generating RSA key");
    EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    if (!key)
        throw OpensslError("Failed while generating RSA key");
    return key;
}

// Reports an engine session that cannot be created with an empty pointer, not an exception, so the
// caller has to test the result.
EvpPkeyPtr evpKeyFromToken(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey,
                           CK_OBJECT_HANDLE publicKey)
{
    kv_eng_p11_sess* engineSession = kv_eng_p11_sess_new(functions, session, 0, nullptr);
    if (engineSession == nullptr)
        return EvpPkeyPtr();
    // The key takes session references of its own.
    EvpPkeyPtr key(kv_eng_new_p11_evp_pkey(engineSession, privateKey, publicKey));
    // Released whether or not a key came back, since this reference belongs to this function.
    kv_eng_p11_sess_free(engineSession);
    return key;
}

// Makes a self-signed certificate: the issuer equals the subject, and the key that signs is the
// one certified. Signing comes last because the signature covers every field set before it.
X509Ptr createCertificate(EVP_PKEY* key, const DistinguishedName& name, unsigned days)
{
    X509Ptr certificate(X509_new());
    if (!certificate)
        throw OpensslError("Failed while creating certificate");
    // Any unsigned count of days fits in 64 bits of seconds; OpenSSL refuses an end past the year 9999.
    static_assert(sizeof(long) >= sizeof(std::int64_t));
    // 365 days make 31536000 seconds; 0 days make the certificate end at about the moment it
    // begins. The cast comes before the multiplication, so the product is computed in 64 bits.
    const long lifetime = static_cast<long>(days) * kSecondsPerDay;
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), lifetime) == nullptr)
        throw OpensslError("Failed while setting certificate duration");
    setRandomSerial(certificate.get());
    if (X509_set_pubkey(certificate.get(), key) != 1)
        throw OpensslError("Failed while setting pubkey");
    // This is the certificate's own name object, so the entries are added in place and nothing is
    // freed.
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    addSubjectEntries(subject, name);
    // The name is copied, so the subject must be complete by now or the two would differ.
    if (X509_set_issuer_name(certificate.get(), subject) != 1)
        throw OpensslError("Failed while setting DN values");
    // Returns the size of the signature, so 0 is a failure as well.
    if (X509_sign(certificate.get(), key, signingDigest(key)) <= 0)
        throw OpensslError("Failed while signing certificate");
    return certificate;
}

// Carries only the key and the subject; the serial number, issuer and validity are for the issuing
// authority to set. The signature covers both parts and shows that the requester holds the private
// key.
X509ReqPtr createCertificateRequest(EVP_PKEY* key, const DistinguishedName& name)
{
    X509ReqPtr request(X509_REQ_new());
    if (!request)
        throw OpensslError("Failed while creating certificate request");
    if (X509_REQ_set_pubkey(request.get(), key) != 1)
        throw OpensslError("Failed while setting pubkey");
    addSubjectEntries(X509_REQ_get_subject_name(request.get()), name);
    if (X509_REQ_sign(request.get(), key, signingDigest(key)) <= 0)
        throw OpensslError("Failed while signing certificate");
    return request;
}

// Reads the first certificate in the text. Text without a readable certificate gives an empty
// pointer; an exception means only that the text could not be put into the BIO, which includes an
// empty text because writing nothing returns 0.
X509Ptr pemToX509(const std::string& pem)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || pem.size() > static_cast<std::size_t>(INT_MAX) ||
        BIO_write(bio.get(), pem.data(), static_cast<int>(pem.size())) <= 0)
        throw OpensslError("error readPem");
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Expects the PEM of a certificate, not of a bare public key. Unlike pemToX509 it throws when
// there is none.
EvpPkeyPtr publicKeyFromPem(const std::string& pem)
{
    const X509Ptr certificate = pemToX509(pem);
    // X509_get_pubkey returns a reference of its own, so the key stays valid after the certificate
    // is freed.
    EvpPkeyPtr key(certificate ? X509_get_pubkey(certificate.get()) : nullptr);
    if (!key)
        throw OpensslError("Can't read certificate");
    return key;
}

// The null start time stands for now. Days and seconds carry the same sign: 36 hours ahead gives 1
// and 43200, and 36 hours past the end gives -1 and -43200.
CertificateTimeLeft certificateTimeLeft(const X509* certificate)
{
    CertificateTimeLeft left{};
    if (ASN1_TIME_diff(&left.days, &left.seconds, nullptr, X509_get0_notAfter(certificate)) != 1)
        throw OpensslError("ASN1_TIME_diff");
    return left;
}

void checkCertificateValidity(const X509* certificate)
{
    // X509_cmp_current_time returns 0 for an error, never for equality. A time equal to now counts
    // as past, so a certificate is valid from the very second it starts and expired in the second
    // it ends.
    const int start = X509_cmp_current_time(X509_get0_notBefore(certificate));
    if (start == 0)
        throw OpensslError("X509_cmp_current_time");
    if (start > 0)
        throw CertificateNotYetValidException(translateText("Certificate is not yet valid"));
    const int end = X509_cmp_current_time(X509_get0_notAfter(certificate));
    if (end == 0)
        throw OpensslError("X509_cmp_current_time");
    if (end < 0)
        throw CertificateExpiredException(translateText("Certificate has expired"));
}

std::string x509ToPem(const X509* certificate)
{
    const BioPtr bio = newMemoryBio();
    if (PEM_write_bio_X509(bio.get(), certificate) != 1)
        throw OpensslError("Can't get PEM from X509");
    return memoryBioText(bio.get());
}

std::string derToPem(const std::vector<unsigned char>& der)
{
    // d2i_X509 advances the pointer it is given, so it gets a separate variable.
    const unsigned char* next = der.data();
    const X509Ptr certificate(d2i_X509(nullptr, &next, static_cast<long>(der.size())));
    if (!certificate)
        throw OpensslError("Can't convert DER to x509 structure");
    return x509ToPem(certificate.get());
}

std::string requestToPem(const X509_REQ* request)
{
    const BioPtr bio = newMemoryBio();
    if (PEM_write_bio_X509_REQ(bio.get(), request) != 1)
        throw OpensslError("Can't get PEM from X509_REQ");
    return memoryBioText(bio.get());
}

// Returns the raw key without its wrapping: the BIT STRING of the encoded key is expected to hold
// a DER OCTET STRING, as it does for GOST keys, and the contents of that string are the result.
std::vector<unsigned char> publicKeyValue(const EVP_PKEY* key)
{
    X509_PUBKEY* encoded = nullptr;
    // X509_PUBKEY_set only takes a reference to the key.
    if (X509_PUBKEY_set(&encoded, const_cast<EVP_PKEY*>(key)) != 1)
        throw OpensslError("Can't get pubkey from EVP_PKEY");
    // Takes ownership before the next check can throw. The bits obtained below point into this
    // object, so it has to live until the contents have been extracted.
    const std::unique_ptr<X509_PUBKEY, X509PubkeyFree> owned(encoded);
    const unsigned char* bits = nullptr;
    int length = 0;
    if (X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, encoded) != 1 || bits == nullptr || length < 0)
        throw OpensslError("Can't get pubkey value");
    auto contents = details::derOctetStringContents(bits, static_cast<std::size_t>(length));
    if (!contents)
        throw OpensslError("Can't get pubkey value");
    return std::move(*contents);
}

std::vector<unsigned char> subjectToDer(const X509* certificate)
{
    const X509_NAME* subject = X509_get_subject_name(certificate);
    // The first call, without a buffer, only measures; the second writes into a vector of exactly
    // that size.
    const int length = i2d_X509_NAME(subject, nullptr);
    if (length < 0)
        throw OpensslError("Unable to get length of Subject");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // i2d_X509_NAME moves this pointer past what it wrote, while the vector keeps the start.
    unsigned char* next = der.data();
    if (i2d_X509_NAME(subject, &next) < 0)
        throw OpensslError("Unable to convert Subject to DER");
    return der;
}

// Returns one number of the key as big-endian bytes, selected by its OpenSSL parameter name. A
// 2048-bit key has a size of 256, so its half is 128: a prime factor that needs only 127 bytes
// gets one leading zero. Other values keep their shortest form, so a public exponent of 65537
// takes 3 bytes.
std::vector<unsigned char> rsaKeyParameter(const EVP_PKEY* key, const std::string& name)
{
    // Starts as null so that OpenSSL allocates the number, which then has to be freed here.
    BIGNUM* read = nullptr;
    if (EVP_PKEY_get_bn_param(key, name.c_str(), &read) != 1 || read == nullptr)
        throw OpensslError("Failed while getting BIGNUM");
    const std::unique_ptr<BIGNUM, BignumClearFree> number(read);
    const auto length = static_cast<std::size_t>(BN_num_bytes(number.get()));
    const int size = EVP_PKEY_get_size(key);
    if (size <= 0)
        throw OpensslError("Failed while getting RSA size");
    const auto half = static_cast<std::size_t>(size) / 2;
    const bool halfSize = rsaHalfSizeParameters().contains(name);
    // A CRT value wider than half the key is no value of this key: refused, never cut.
    if (halfSize && length > half)
        throw OpensslError("Failed while assigning BIGNUM");
    // Written once at its final width, so no copy of a private value is left unwiped.
    std::vector<unsigned char> bytes(halfSize ? half : length);
    // BN_bn2binpad fills the whole width with leading zeros and returns that width, or -1 if the
    // number does not fit.
    if (BN_bn2binpad(number.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        throw OpensslError("Failed while assigning BIGNUM");
    return bytes;
}

std::vector<unsigned char> sha256Digest(std::string_view text)
{
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw OpensslError("Can't init hash context");
    if (EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1)
        throw OpensslError("Can't create hash");
    // Sized for the largest digest OpenSSL knows and cut below to the 32 bytes of SHA-256.
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        throw OpensslError("Can't get hash result");
    digest.resize(length);
    return digest;
}

// The key is the SHA-256 digest of the key source, so decryptString needs the same source to get
// the text back. Counter mode adds no padding: 10 bytes of text give 10 bytes of cipher text.
std::vector<unsigned char> encryptString(const SecureString& plainText, const SecureString& keySource)
{
    const WipedBytes key(sha256Digest(keySource));
    const CipherContextPtr context = strongPasswordContext(key.data(), true);
    // Checked before the output buffer is allocated, so an oversized text fails early.
    const int plainLength = checkedLength(plainText.size());
    std::vector<unsigned char> cipherText(
        plainText.size() + static_cast<std::size_t>(EVP_CIPHER_CTX_get_block_size(context.get())), 0);
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), cipherText.data(), &written,
                          reinterpret_cast<const unsigned char*>(plainText.data()), plainLength) != 1)
        throw OpensslError("Can't encrypt string");
    int finalWritten = 0;
    // Continues right behind what the update wrote; the sum of both counts is the real length, and
    // the spare block is cut off.
    if (EVP_EncryptFinal_ex(context.get(), cipherText.data() + written, &finalWritten) != 1)
        throw OpensslError("Can't get encrypt result");
    cipherText.resize(static_cast<std::size_t>(written + finalWritten));
    return cipherText;
}

// Mirrors encryptString step by step. Counter mode carries no check value, so a different key
// source yields different bytes, not an exception.
SecureString decryptString(const std::vector<unsigned char>& cipherText, const SecureString& keySource)
{
    const WipedBytes key(sha256Digest(keySource));
    const CipherContextPtr context = strongPasswordContext(key.data(), false);
    const int cipherLength = checkedLength(cipherText.size());
    SecureString plain(
        cipherText.size() + static_cast<std::size_t>(EVP_CIPHER_CTX_get_block_size(context.get())), '\0');
    // The plain text is written straight into the string that is returned, so no ordinary buffer
    // ever holds it.
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), out, &written, cipherText.data(), cipherLength) != 1)
        throw OpensslError("Can't decrypt data");
    int finalWritten = 0;
    if (EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) != 1)
        throw OpensslError("Can't get decrypt result");
    plain.resize(static_cast<std::size_t>(written + finalWritten));
    return plain;
}

// Has three outcomes: the certificate, an exception for a file that cannot be opened or holds a
// request, and an empty pointer for any other content. Both PEM readers fall back to it.
X509Ptr readDerCertificateFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw OpensslError("Failed to open file: " + quoted(path));
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const unsigned char* next = bytes.data();
    X509Ptr certificate(d2i_X509(nullptr, &next, static_cast<long>(bytes.size())));
    if (certificate)
        return certificate;
    // Back to the first byte, since the second attempt has to decode the file from its start. It
    // serves only to give a clearer message for a request.
    next = bytes.data();
    if (const X509ReqPtr request(d2i_X509_REQ(nullptr, &next, static_cast<long>(bytes.size()))); request)
        throw OpensslError("Passed file is cert request: " + quoted(path));
    return {};
}

// Collects every PEM certificate in the file, each followed by an extra line break. Without any it
// tries the file as one DER certificate, and an empty text says that neither form was found.
std::string readCertificatesFile(const std::filesystem::path& path)
{
    const BioPtr bio = openFileBio(path);
    // Errors left by earlier calls must not be taken for the reason the loop below ended.
    ERR_clear_error();
    std::string pem;
    bool any = false;
    while (const X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        pem += x509ToPem(certificate.get()) + "\n";
        any = true;
    }
    // The loop ends with an error even after a good file. It is read first and then cleared, so
    // that code which looks at the queue later does not meet it.
    const unsigned long ending = ERR_peek_last_error();
    ERR_clear_error();
    // "No start line" means that the reader reached the end without another block, so the
    // collection is complete. Any other ending, such as a damaged second certificate, discards
    // what was collected: the file then fails as DER too and the result is empty, not a shortened
    // list.
    if (any && !ERR_SYSTEM_ERROR(ending) && ERR_GET_LIB(ending) == ERR_LIB_PEM &&
        ERR_GET_REASON(ending) == PEM_R_NO_START_LINE)
        return pem;
    const X509Ptr certificate = readDerCertificateFile(path);
    return certificate ? x509ToPem(certificate.get()) : std::string();
}

// Reads only the first certificate and throws if there is none, where readCertificatesFile returns
// an empty text.
std::string readCertificateFile(const std::filesystem::path& path)
{
    const BioPtr bio = openFileBio(path);
    if (const X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}; certificate)
        return x509ToPem(certificate.get());
    // The first attempt has consumed the file, so it is rewound before looking for a request. For
    // a file BIO, 0 means success.
    if (BIO_reset(bio.get()) == 0) {
        if (const X509ReqPtr request{PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr)}; request)
            throw OpensslError("Passed file is cert request: " + quoted(path));
    }
    // Drops the errors of the failed PEM attempts, which say nothing about the DER attempt that
    // follows.
    ERR_clear_error();
    const X509Ptr certificate = readDerCertificateFile(path);
    if (!certificate)
        throw OpensslError("Failed to read cert from: " + quoted(path));
    return x509ToPem(certificate.get());
}

} // namespace Corvane
