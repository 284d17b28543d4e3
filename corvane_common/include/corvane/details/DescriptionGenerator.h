#pragma once

// Text blocks that describe token objects, and the names of the PKCS#11 enumerations they use.
// A failure while one object is described ends its block with a message; it never throws.

#include "kestova/pkcs11/AttributeMap.h"
#include "kestova/pkcs11/AttributeType.h"
#include "kestova/pkcs11/Enumerations.h"
#include "kestova/pkcs11/Object.h"

#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace Corvane::details {

// Value to the wrapper's enumerator name; where two names share a value the first listed one
// names it. A value without a row has no name.
extern const std::map<kestova::pkcs11::ObjectClass, std::string> objectClassNames;
extern const std::map<kestova::pkcs11::KeyType, std::string> keyTypeNames;
extern const std::map<kestova::pkcs11::CertificateCategory, std::string> certificateCategoryNames;
extern const std::map<kestova::pkcs11::CertificateType, std::string> certificateTypeNames;
extern const std::map<kestova::pkcs11::UserType, std::string> userTypeNames;
extern const std::map<kestova::pkcs11::SessionState, std::string> sessionStateNames;
extern const std::map<kestova::pkcs11::HwFeatureType, std::string> hwFeatureTypeNames;
extern const std::map<kestova::pkcs11::AttributeType, std::string> attributeTypeNames;
extern const std::map<kestova::pkcs11::VendorCurrentTokenInterface, std::string> vendorCurrentTokenInterfaceNames;

// Every line inside a block starts with the prefix; headers and PEM lines do not.
std::string describeDataObject(const kestova::pkcs11::Object& object, const std::string& prefix);
std::string describePublicKey(const kestova::pkcs11::Object& object, const std::string& prefix);
std::string describeCertificate(const kestova::pkcs11::Object& object, const std::string& prefix);

std::string describeLabel(const kestova::pkcs11::AttributeMap& attributes, const std::string& prefix);
std::string describeId(const kestova::pkcs11::AttributeMap& attributes, const std::string& prefix);
// Lower-case hexadecimal, "none" for no bytes.
std::string toHexOrNone(const std::vector<unsigned char>& bytes);
// Each entry as "short name=value ", in the name's order.
std::string describeName(const X509_NAME* name);
std::string describeNameEntry(const X509_NAME_ENTRY* entry);
// "%Y-%m-%d %H:%M:%S"; the date library's exception for a date outside its range.
std::string formatTime(const std::tm& time);

}  // namespace Corvane::details
