/*
 * Gives an OpenSSL engine its control commands and key loaders over a PKCS#11 module loaded at run
 * time. The path command opens and initialises the module and stores it in one process-wide state,
 * which key loading and the choice of a random-number token need filled first. Both of those list
 * the tokens present and let a URI's attributes narrow the list. A key load then opens a session,
 * logs in if a private key is wanted, and searches for the objects; a random-number session is
 * handed to the RAND code. The module is finalised by the engine's destroy function or by a
 * process-exit handler, whichever comes first.
 */
#include "standalone/standalone.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ui.h>

#include "dl.h"
#include "kvengine/kv_engine_p11.h"
#include "owned_string.h"
#include "p11/object.h"
#include "p11/sess.h"
#include "p11/uri.h"
#include "standalone/rand.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/standalone/standalone";

namespace {

using kv_eng_uri::attribute;
using kv_eng_uri::device;
using kv_eng_uri::device_list;

constexpr int kCmdEnableRand = ENGINE_CMD_BASE + 0;
constexpr int kCmdPkcs11Path = ENGINE_CMD_BASE + 1;
constexpr int kCmdRandToken = ENGINE_CMD_BASE + 2;
// Applications may send a command by its number, so a shifted base must fail the build.
static_assert(kCmdEnableRand == 200, "command numbers");

// Size of a PIN buffer with its NUL, so the longest PIN is 4095 bytes.
constexpr size_t kPinMax = 4096;
// Limits on what a module can make get_devices do: the first bounds the allocation, the second
// ends the loop when the module keeps asking for a larger buffer.
constexpr CK_ULONG kSlotsMax = 4096;
constexpr int kSlotListTries = 8;

const ENGINE_CMD_DEFN commands[] = {
    {kCmdEnableRand, "enable_rand", "Enable rand method", ENGINE_CMD_FLAG_STRING},
    {kCmdPkcs11Path, "pkcs11_path", "Path to PKCS#11 library", ENGINE_CMD_FLAG_STRING},
    {kCmdRandToken, "rand_token", "Rand token URI", ENGINE_CMD_FLAG_STRING},
    {0, nullptr, nullptr, 0},
};

// A non-null functions means the module is ready, since it is set only after initialisation went
// through. initialised_by_engine stays false when something else in the process had initialised
// the module first; finalising it is then not the engine's business.
struct token_state {
    void *module = nullptr;
    CK_FUNCTION_LIST *functions = nullptr;
    bool initialised_by_engine = false;
    char *path = nullptr;  // of the module loaded
    // A "pkcs11_path" that named no usable module: its reason and text, until one is loaded. The
    // engine's initialisation fails with them, so that the engine is not reported available.
    int refusal_reason = 0;
    char *refusal = nullptr;
} state;

void forget(char **text)
{
    OPENSSL_free(*text);
    *text = nullptr;
}

// Adds the module's path to the error just recorded: the module broke its contract.
void name_module()
{
    if (state.path != nullptr)
        ERR_add_error_data(2, "PKCS#11 module ", state.path);
}

int wrong_data_from_token(int function)
{
    ERR_XTENG_error(function, XTENG_R_WRONG_DATA_FROM_TOKEN, kv_eng_err_file, __LINE__);
    name_module();
    return 0;
}

// Keeps the last error's reason as the refusal of `path`, with the error's own text (the
// loader's message) or else its reason's text, and adds that refusal to the error.
int refuse_module(const char *path)
{
    // Reads the newest entry of the error queue, so it has to be called right after the failure is
    // recorded, before another call can queue an error of its own.
    const char *data = nullptr;
    int flags = 0;
    const unsigned long code = ERR_peek_last_error_data(&data, &flags);
    const char *message = (flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != 0
                              ? data
                              : (code != 0 && ERR_reason_error_string(code) != nullptr ? ERR_reason_error_string(code)
                                                                                        : "unknown error");
    forget(&state.refusal);
    // The fixed text takes 47 characters and the NUL one more, so 64 spare bytes are enough for
    // both.
    const size_t length = std::strlen(path) + std::strlen(message) + 64;
    state.refusal = static_cast<char *>(OPENSSL_malloc(length));
    // message may point at the text held by the queued error, which ERR_add_error_data replaces
    // below; it has to be copied into the refusal before that.
    if (state.refusal != nullptr)
        BIO_snprintf(state.refusal, length, "pkcs11_path \"%s\" names no usable PKCS#11 module: %s", path, message);
    state.refusal_reason = code != 0 ? ERR_GET_REASON(code) : XTENG_R_COULD_NOT_LOAD_LIBRARY;
    if (state.refusal != nullptr)
        ERR_add_error_data(1, state.refusal);
    return 0;
}

int pkcs11_failed(int function, CK_RV rv)
{
    ERR_XTENG_error(function, kv_eng_pkcs11_reason(rv), kv_eng_err_file, __LINE__);
    return 0;
}

bool module_loaded(int function)
{
    if (state.functions != nullptr)
        return true;
    ERR_XTENG_error(function, XTENG_R_NO_PKCS11_LIBRARY_LOADED, kv_eng_err_file, __LINE__);
    return false;
}

void free_devices(device_list *list)
{
    OPENSSL_free(list->devices);
    *list = {};
}

// The tokens present; every count the module reports is checked against the buffer it fills.
int get_devices(device_list *list)
{
    *list = {};
    // With a null buffer the module just reports how many slots hold a token. That number can be
    // out of date by the next call, hence the loop.
    CK_ULONG count = 0;
    CK_RV rv = state.functions->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK)
        return pkcs11_failed(XTENG_F_GET_DEVICES, rv);
    CK_SLOT_ID *slots = nullptr;
    // Repeats until the buffer is large enough. If the module first says 3 and then answers
    // CKR_BUFFER_TOO_SMALL with 5, the buffer grows to 5 and the call is made again. A count of 0
    // ends the loop without another call.
    for (int tries = 0; count > 0; ++tries) {
        if (count > kSlotsMax || tries == kSlotListTries) {
            OPENSSL_free(slots);
            return wrong_data_from_token(XTENG_F_GET_DEVICES);
        }
        auto *grown = static_cast<CK_SLOT_ID *>(OPENSSL_realloc(slots, count * sizeof(CK_SLOT_ID)));
        if (grown == nullptr) {
            OPENSSL_free(slots);
            KV_ENG_ERR(GET_DEVICES, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        slots = grown;
        // filled goes in as the room and comes back as the number of slots. A number above the
        // room is refused before slots is read, as it would lead past the end of the buffer.
        CK_ULONG filled = count;
        rv = state.functions->C_GetSlotList(CK_TRUE, slots, &filled);
        if (rv == CKR_BUFFER_TOO_SMALL) {
            count = filled;
            continue;
        }
        if (rv != CKR_OK || filled > count) {
            OPENSSL_free(slots);
            if (rv != CKR_OK)
                return pkcs11_failed(XTENG_F_GET_DEVICES, rv);
            return wrong_data_from_token(XTENG_F_GET_DEVICES);
        }
        count = filled;
        break;
    }
    // No token is a success with an empty list; the callers turn it into their own "could not find
    // token" error.
    if (count == 0) {
        OPENSSL_free(slots);
        return 1;
    }
    list->devices = static_cast<device *>(OPENSSL_zalloc(count * sizeof(device)));
    if (list->devices == nullptr) {
        OPENSSL_free(slots);
        KV_ENG_ERR(GET_DEVICES, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        list->devices[i].slot = slots[i];
        rv = state.functions->C_GetTokenInfo(slots[i], &list->devices[i].info);
        // One unreadable token fails the whole listing, so a URI is not matched against a partial
        // list that could make an ambiguous choice look unique.
        if (rv != CKR_OK) {
            OPENSSL_free(slots);
            free_devices(list);
            return pkcs11_failed(XTENG_F_GET_DEVICES, rv);
        }
    }
    list->count = count;
    OPENSSL_free(slots);
    return 1;
}

kv_eng_p11_sess *open_session(CK_SLOT_ID slot, bool read_write)
{
    CK_SESSION_HANDLE handle = 0;
    // PKCS#11 refuses to open a session without CKF_SERIAL_SESSION, so it is set in both modes.
    CK_FLAGS flags = CKF_SERIAL_SESSION | (read_write ? CKF_RW_SESSION : 0);
    CK_RV rv = state.functions->C_OpenSession(slot, flags, nullptr, nullptr, &handle);
    if (rv != CKR_OK) {
        pkcs11_failed(XTENG_F_OPEN_SESSION, rv);
        return nullptr;
    }
    if (!kv_eng_p11_handle_given(XTENG_F_OPEN_SESSION, handle)) {
        name_module();
        return nullptr;
    }
    kv_eng_p11_sess *session = kv_eng_p11_sess_new(state.functions, handle, 1, nullptr);
    // No session object took the handle over, so it has to be closed here or it would stay open in
    // the module.
    if (session == nullptr)
        state.functions->C_CloseSession(handle);
    return session;
}

// What one key loading gathers from its URI.
struct load_context {
    device_list devices{};
    p11_template search{};
    kv_eng_string pin{};       // secure; empty when none was given
    kv_eng_string pin_path{};  // empty when none was given
};

void release_string(kv_eng_string *string)
{
    if (string->data != nullptr)
        string->ops->release(*string);
    *string = {};
}

// Sorts the URI's attributes into load_context: ID and object label extend the object search, the
// PIN attributes are kept for load_pin, and the rest narrow the list of tokens.
int on_key_attribute(const attribute &attr, void *opaque)
{
    auto *context = static_cast<load_context *>(opaque);
    const kv_eng_string_view &value = attr.value;
    switch (attr.type) {
    case kv_eng_uri::ID:
    case kv_eng_uri::OBJECT:
        return p11_template_add(&context->search, attr.type == kv_eng_uri::ID ? CKA_ID : CKA_LABEL,
                                value.ops->data(value), value.ops->size(value));
    case kv_eng_uri::PIN_VALUE:
        // A repeated PIN attribute replaces the earlier value, which is released first so that it
        // does not leak. Having both a value and a source is judged later, in load_pin.
        release_string(&context->pin);
        context->pin = kv_eng_secure_string_from_view(value);
        return 1;
    case kv_eng_uri::PIN_SOURCE:
        if (!value.ops->starts_with_text(value, "file:")) {
            KV_ENG_ERR(PARSE_PIN_SOURCE, XTENG_R_WRONG_URI);
            return 0;
        }
        release_string(&context->pin_path);
        // Drops the 5 characters of "file:", so "file:/run/pin" leaves "/run/pin".
        context->pin_path = kv_eng_string_from_view(value.ops->substr(value, 5, value.ops->size(value)));
        if (context->pin_path.data == nullptr) {
            KV_ENG_ERR(PARSE_PIN_SOURCE, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        return 1;
    default:
        // Once no token is left there is nothing to filter, so later attributes are accepted and
        // load_key reports the missing token after the parse.
        return context->devices.count == 0 || kv_eng_uri::filter_devices(&context->devices, attr);
    }
}

// Passes each attribute to the token filter and keeps no PIN or object search, because the
// random-number session is opened without a login.
int on_rand_attribute(const attribute &attr, void *opaque)
{
    auto *devices = static_cast<device_list *>(opaque);
    return devices->count == 0 || kv_eng_uri::filter_devices(devices, attr);
}

// The file's path and the reason go with the error; the PIN never does.
void pin_file_failed(const char *path, const char *reason)
{
    KV_ENG_ERR(LOAD_PIN, XTENG_R_COULD_NOT_READ_PIN_FILE);
    ERR_add_error_data(3, path, ": ", reason);
}

// A signal can interrupt a read before a byte arrives; repeating it keeps that from being reported
// as an unreadable PIN file.
ssize_t read_retrying(int fd, char *buffer, size_t length)
{
    ssize_t got = 0;
    do
        got = read(fd, buffer, length);
    while (got < 0 && errno == EINTR);
    return got;
}

// What follows a full PIN buffer: the file's end, a line feed (completing a "\r\n" when the buffer
// ends in "\r"), a whole "\r\n", or more of the line, which is then longer than any PIN.
enum class after_buffer { file_end, line_feed, line_end, more };

after_buffer read_after_full_buffer(int fd, int *read_error)
{
    char next[2] = {};
    ssize_t got = read_retrying(fd, next, 1);
    if (got > 0 && next[0] == '\r')
        got += std::max<ssize_t>(read_retrying(fd, next + 1, 1), 0);
    if (got < 0)
        *read_error = errno;
    // After a read error next is still zero and the result is `more`; the caller tests read_error
    // before it believes that.
    after_buffer after = got == 0            ? after_buffer::file_end
                         : next[0] == '\n'   ? after_buffer::line_feed
                         : got == 2 && next[1] == '\n' ? after_buffer::line_end
                                                      : after_buffer::more;
    // It may hold a byte of the PIN.
    OPENSSL_cleanse(next, sizeof(next));
    return after;
}

// The first line of the PIN file without its line end ("\n" or "\r\n"), read straight into
// secure memory (no stdio buffer holds it).
kv_eng_string read_pin_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        pin_file_failed(path, std::strerror(errno));
        return {};
    }
    kv_eng_string pin = kv_eng_secure_string_new(kPinMax - 1);
    if (pin.data == nullptr) {
        close(fd);
        KV_ENG_ERR(LOAD_PIN, ERR_R_MALLOC_FAILURE);
        return {};
    }
    char *buffer = const_cast<char *>(pin.ops->data(pin));
    size_t length = 0;
    bool line_end = false;
    int read_error = 0;
    // One read may return part of the line, so reading goes on until a line feed, the file's end
    // or a full buffer. If "12" and then "34\r\n" arrive, length is 2 after the first read; the
    // line feed is found at index 5, length becomes 5, and dropping the "\r" below leaves the 4
    // digits.
    while (length < kPinMax - 1 && !line_end) {
        ssize_t got = read_retrying(fd, buffer + length, kPinMax - 1 - length);
        if (got <= 0) {
            read_error = got < 0 ? errno : 0;
            break;
        }
        void *newline = std::memchr(buffer + length, '\n', static_cast<size_t>(got));
        if (newline != nullptr) {
            line_end = true;
            length = static_cast<size_t>(static_cast<char *>(newline) - buffer);
        } else {
            length += static_cast<size_t>(got);
        }
    }
    // A cut line must not cost a PIN attempt.
    bool too_long = false;
    // Only a full buffer without a line feed leaves open whether the line was cut, so just this
    // case looks further into the file.
    if (read_error == 0 && !line_end && length == kPinMax - 1) {
        after_buffer next = read_after_full_buffer(fd, &read_error);
        // Set for a bare line feed only, because a "\r" at the end of the buffer then belongs to
        // the line end. When a whole "\r\n" follows the buffer, a "\r" inside it is part of the
        // PIN and must stay.
        line_end = next == after_buffer::line_feed;
        too_long = next == after_buffer::more && read_error == 0;
    }
    close(fd);
    // A line end is no part of the PIN: "echo 1234 > file" must not cost a PIN attempt.
    if (line_end && length > 0 && buffer[length - 1] == '\r')
        --length;
    if (read_error != 0 || too_long || !pin.ops->resize(pin, length)) {
        pin.ops->release(pin);
        if (read_error != 0)
            pin_file_failed(path, std::strerror(read_error));
        else if (too_long)
            pin_file_failed(path, "the first line is longer than the longest PIN");
        else
            KV_ENG_ERR(LOAD_PIN, ERR_R_MALLOC_FAILURE);
        return {};
    }
    return pin;
}

// The caller's UI method is used if there is one, otherwise OpenSSL's default, and the answer is
// written straight into secure memory. A cancelled prompt and a failed one end with the same
// error.
kv_eng_string prompt_pin(UI_METHOD *ui_method, void *callback_data)
{
    kv_eng_string pin = kv_eng_secure_string_new(kPinMax - 1);
    UI *ui = pin.data == nullptr ? nullptr : UI_new_method(ui_method != nullptr ? ui_method : UI_get_default_method());
    if (ui == nullptr) {
        release_string(&pin);
        KV_ENG_ERR(LOAD_PIN, ERR_R_MALLOC_FAILURE);
        return {};
    }
    if (callback_data != nullptr)
        UI_add_user_data(ui, callback_data);
    char *buffer = const_cast<char *>(pin.ops->data(pin));
    // The buffer holds the longest answer and its NUL.
    int ok = UI_add_input_string(ui, "Enter PKCS#11 token PIN: ", UI_INPUT_FLAG_DEFAULT_PWD, buffer, 1,
                                 static_cast<int>(kPinMax - 1))
                 >= 0
             && UI_process(ui) == 0;
    UI_free(ui);
    // The length is measured only after a successful prompt, since the buffer holds no answer
    // otherwise.
    if (!ok || !pin.ops->resize(pin, std::strlen(buffer))) {
        pin.ops->release(pin);
        KV_ENG_ERR(LOAD_PIN, ERR_R_PASSED_INVALID_ARGUMENT);
        return {};
    }
    return pin;
}

// A PIN in the URI is used first, then the PIN file, then the prompt. A URI that gives both a
// value and a file is refused, so that a login attempt is not spent on a guess between them.
int load_pin(kv_eng_p11_sess *session, load_context *context, UI_METHOD *ui_method, void *callback_data)
{
    if (context->pin.data != nullptr && context->pin_path.data != nullptr) {
        KV_ENG_ERR(LOAD_PIN, XTENG_R_AMBIGUOUS_P11_URI);
        return 0;
    }
    // Ownership moves out of the context: load_key releases context->pin at its end, and the same
    // string must not be released twice.
    kv_eng_string pin = context->pin;
    context->pin = {};
    if (pin.data == nullptr)
        pin = context->pin_path.data != nullptr ? read_pin_file(context->pin_path.ops->data(context->pin_path))
                                                : prompt_pin(ui_method, callback_data);
    if (pin.data == nullptr)
        return 0;
    int ok = kv_eng_p11_sess_login(session, CKU_USER,
                                   reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.ops->data(pin))),
                                   static_cast<CK_ULONG>(pin.ops->size(pin)));
    pin.ops->release(pin);
    return ok;
}

// Asks for two handles although one is wanted: a second match already proves the URI ambiguous,
// without listing the rest.
CK_OBJECT_HANDLE find_object(kv_eng_p11_sess *session, const p11_template &search, bool private_key)
{
    // The class is added to a copy because find_keypair uses the same search once for the public
    // and once for the private object.
    p11_template templ;
    if (!p11_template_copy(&templ, search)
        || !p11_template_add_number(&templ, CKA_CLASS, private_key ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY)) {
        p11_template_release(&templ);
        return CK_INVALID_HANDLE;
    }
    CK_OBJECT_HANDLE found[2] = {};
    CK_ULONG count = 0;
    if (kv_eng_p11_sess_find_objects_init(session, templ.attributes, templ.count)) {
        int ok = kv_eng_p11_sess_find_objects(session, found, 2, &count);
        // The search is closed even when finding failed, because a session can have only one
        // search open and the next one would be refused. The call stands before `&& ok` so that a
        // failure does not skip it.
        ok = kv_eng_p11_sess_find_objects_final(session) && ok;
        if (!ok)
            count = 0;
    }
    p11_template_release(&templ);
    // Room for 2 handles was given, so a larger count is the module's error and is caught before
    // found is used.
    if (count > 2) {
        wrong_data_from_token(XTENG_F_FIND_OBJECT);
        return CK_INVALID_HANDLE;
    }
    if (count == 2) {
        KV_ENG_ERR(FIND_OBJECT, XTENG_R_AMBIGUOUS_P11_URI);
        return CK_INVALID_HANDLE;
    }
    if (count == 1 && !kv_eng_p11_handle_given(XTENG_F_FIND_OBJECT, found[0]))
        name_module();
    return count == 1 ? found[0] : CK_INVALID_HANDLE;
}

// The public object is required even when a private key is loaded, as the new key is built from
// both handles. For a public key the private handle stays CK_INVALID_HANDLE.
EVP_PKEY *find_keypair(ENGINE *e, kv_eng_p11_sess *session, const p11_template &search, bool private_key)
{
    ERR_set_mark();
    CK_OBJECT_HANDLE public_handle = find_object(session, search, false);
    if (public_handle == CK_INVALID_HANDLE) {
        // A URI that matches several objects keeps its own reason as the last error. A search that
        // simply matched nothing records no error by itself and gets the "could not find" reason
        // here.
        if (ERR_peek_last_error() == 0 || ERR_GET_REASON(ERR_peek_last_error()) != XTENG_R_AMBIGUOUS_P11_URI)
            KV_ENG_ERR(FIND_KEYPAIR, XTENG_R_COULD_NOT_FIND_PUBLIC_KEY);
        ERR_clear_last_mark();
        return nullptr;
    }
    CK_OBJECT_HANDLE private_handle = CK_INVALID_HANDLE;
    if (private_key) {
        private_handle = find_object(session, search, true);
        if (private_handle == CK_INVALID_HANDLE) {
            if (ERR_peek_last_error() == 0 || ERR_GET_REASON(ERR_peek_last_error()) != XTENG_R_AMBIGUOUS_P11_URI)
                KV_ENG_ERR(FIND_KEYPAIR, XTENG_R_COULD_NOT_FIND_PRIVATE_KEY);
            ERR_clear_last_mark();
            return nullptr;
        }
    }
    ERR_clear_last_mark();
    EVP_PKEY *pkey = kv_eng_new_p11_evp_pkey(session, private_handle, public_handle);
    // The key keeps the engine, and with it the module, until it is freed.
    if (pkey != nullptr && !EVP_PKEY_set1_engine(pkey, e)) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

// PKCS#11 shares the login among an application's sessions on a token, so a session just opened
// may already be logged in and need no PIN. load_key opens its session read-write, which is why
// the read-write user state is the one compared.
int logged_in(kv_eng_p11_sess *session, bool *yes)
{
    CK_SESSION_INFO info;
    if (!kv_eng_p11_sess_get_session_info(session, &info))
        return 0;
    *yes = info.state == CKS_RW_USER_FUNCTIONS;
    return 1;
}

EVP_PKEY *load_key(ENGINE *e, const char *uri, UI_METHOD *ui_method, void *callback_data, bool private_key)
{
    if (!module_loaded(XTENG_F_LOAD_KEY))
        return nullptr;
    if (uri == nullptr) {
        KV_ENG_ERR(LOAD_KEY, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    // Each member starts empty, so the clean-up at the end works from whichever step the loading
    // stopped at.
    load_context context;
    if (!get_devices(&context.devices))
        return nullptr;
    EVP_PKEY *pkey = nullptr;
    kv_eng_p11_sess *session = nullptr;
    // The parse has to finish before the tokens are counted, since any later attribute can still
    // remove one. Unlike the random-number token, a key must come from exactly one token.
    if (kv_eng_uri::parse(on_key_attribute, &context, kv_eng_string_view_from_text(uri)) == 1) {
        if (context.devices.count == 0)
            KV_ENG_ERR(CHOOSE_DEVICE, XTENG_R_COULD_NOT_FIND_TOKEN);
        else if (context.devices.count > 1)
            KV_ENG_ERR(CHOOSE_DEVICE, XTENG_R_AMBIGUOUS_P11_URI);
        else
            session = open_session(context.devices.devices[0].slot, true);
    }
    bool ready = session != nullptr;
    // A public key is searched for without a login, so loading one asks for no PIN.
    if (ready && private_key) {
        bool in = false;
        ready = logged_in(session, &in) && (in || load_pin(session, &context, ui_method, callback_data));
    }
    if (ready)
        pkey = find_keypair(e, session, context.search, private_key);
    kv_eng_p11_sess_free(session);
    release_string(&context.pin_path);
    release_string(&context.pin);
    p11_template_release(&context.search);
    free_devices(&context.devices);
    return pkey;
}

EVP_PKEY *load_private_key(ENGINE *e, const char *id, UI_METHOD *ui_method, void *callback_data)
{
    return load_key(e, id, ui_method, callback_data, true);
}

EVP_PKEY *load_public_key(ENGINE *e, const char *id, UI_METHOD *ui_method, void *callback_data)
{
    return load_key(e, id, ui_method, callback_data, false);
}

// At process exit a module's own static objects go before OpenSSL's clean-up destroys the engine,
// and modules such as SoftHSM2 crash when called after that. This handler, registered after the
// module was loaded, runs before them: it drops the random-number session and finalises the module.
void finalise_at_exit()
{
    if (state.functions == nullptr)
        return;
    // The session is dropped while the module is still initialised, because releasing it may call
    // the module.
    kv_eng_rand_drop_session();
    if (state.initialised_by_engine) {
        state.functions->C_Finalize(nullptr);
        // Tells a later kv_eng_standalone_destroy that the module is already finalised, so it does
        // not call C_Finalize again.
        state.initialised_by_engine = false;
    }
}

// Accepts exactly "yes" and "no"; other spellings such as "YES" or "1" are an error and leave the
// setting alone.
int bool_caller(ENGINE *e, const char *text, int (*target)(ENGINE *, int))
{
    if (std::strcmp(text, "yes") == 0)
        return target(e, 1);
    if (std::strcmp(text, "no") == 0)
        return target(e, 0);
    KV_ENG_ERR(BOOL_CALLER, ERR_R_PASSED_INVALID_ARGUMENT);
    return 0;
}

int handle_ctrl(ENGINE *e, int command, long, void *argument, void (*)())
{
    // The command is checked before its argument, so an unknown command is reported as such even
    // when it comes with a null argument. All three known commands take text, which makes the cast
    // below valid for each.
    if (command != kCmdEnableRand && command != kCmdPkcs11Path && command != kCmdRandToken) {
        KV_ENG_ERR(HANDLE_CTRL, XTENG_R_WRONG_CTRL);
        return 0;
    }
    if (argument == nullptr) {
        KV_ENG_ERR(HANDLE_CTRL, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    const auto *text = static_cast<const char *>(argument);
    if (command == kCmdEnableRand)
        return bool_caller(e, text, kv_eng_rand_install);
    if (command == kCmdPkcs11Path)
        return kv_eng_standalone_set_pkcs11_path(e, text);
    return kv_eng_standalone_set_rand_token(e, text);
}

}  // namespace

int kv_eng_standalone_bind(ENGINE *e)
{
    if (!ENGINE_set_load_privkey_function(e, load_private_key) || !ENGINE_set_load_pubkey_function(e, load_public_key)
        || !ENGINE_set_cmd_defns(e, commands))
        return 0;
    if (!ENGINE_set_ctrl_function(e, handle_ctrl)) {
        // Without a control function the commands could not be carried out, so the engine must not
        // go on listing them.
        ENGINE_set_cmd_defns(e, nullptr);
        return 0;
    }
    return 1;
}

int kv_eng_standalone_set_pkcs11_path(ENGINE *, const char *path)
{
    // A second path is refused while a module is in use: open sessions and loaded keys still call
    // through its function list. kv_eng_standalone_destroy makes room for another.
    if (state.functions != nullptr) {
        KV_ENG_ERR(KV_ENG_STANDALONE_SET_PKCS11_PATH, XTENG_R_VALUE_HAS_BEEN_ALREADY_SET);
        return 0;
    }
    // The copy is made before the module is opened, so that nothing that can fail for lack of
    // memory is left once the module has been initialised.
    char *path_copy = OPENSSL_strdup(path);
    if (path_copy == nullptr) {
        KV_ENG_ERR(KV_ENG_STANDALONE_SET_PKCS11_PATH, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    void *module = kv_eng_dl_open(path);
    if (module == nullptr) {
        OPENSSL_free(path_copy);
        return refuse_module(path);
    }
    auto get = reinterpret_cast<CK_C_GetFunctionList>(kv_eng_dl_sym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST *functions = nullptr;
    CK_RV rv = get == nullptr ? CKR_OK : get(&functions);
    if (get == nullptr || rv != CKR_OK || functions == nullptr) {
        // A module that reports success but gives no function list is recorded as
        // CKR_GENERAL_ERROR, since CKR_OK would name no failure. A missing symbol is not a PKCS#11
        // result and adds none.
        if (get != nullptr)
            pkcs11_failed(XTENG_F_KV_ENG_STANDALONE_SET_PKCS11_PATH, rv == CKR_OK ? CKR_GENERAL_ERROR : rv);
        // The refusal is stored before the module is closed, because it takes its text from the
        // last error. The state's module fields are still unset, so another path can be tried.
        refuse_module(path);
        kv_eng_dl_close(module);
        OPENSSL_free(path_copy);
        return 0;
    }
    CK_C_INITIALIZE_ARGS args{};
    // Allows the module to use the system's own locks, which it needs if several threads call it.
    args.flags = CKF_OS_LOCKING_OK;
    rv = functions->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        pkcs11_failed(XTENG_F_KV_ENG_STANDALONE_SET_PKCS11_PATH, rv);
        refuse_module(path);
        kv_eng_dl_close(module);
        OPENSSL_free(path_copy);
        return 0;
    }
    state.module = module;
    state.functions = functions;
    // CKR_CRYPTOKI_ALREADY_INITIALIZED is accepted as well: the module works, but whoever
    // initialised it has to finalise it, so the flag stays false.
    state.initialised_by_engine = rv == CKR_OK;
    state.path = path_copy;
    forget(&state.refusal);
    // The handler reads the state when it runs, so one registration serves the process even if a
    // module is loaded again. If registering fails, the module stays usable and the next load
    // tries once more.
    static bool exit_handler = false;
    if (!exit_handler)
        exit_handler = std::atexit(finalise_at_exit) == 0;
    return 1;
}

// Repeats the stored refusal as a new error, because the one recorded by the command may have left
// the queue by now. No refusal means that no path was given or that a later one loaded.
int kv_eng_standalone_init(ENGINE *)
{
    if (state.refusal == nullptr)
        return 1;
    ERR_XTENG_error(XTENG_F_KV_ENG_STANDALONE_SET_PKCS11_PATH, state.refusal_reason, kv_eng_err_file, __LINE__);
    ERR_add_error_data(1, state.refusal);
    return 0;
}

// When several tokens match the URI, the first in the module's list is used, whereas load_key
// refuses such a URI. The session is read-only.
int kv_eng_standalone_set_rand_token(ENGINE *, const char *uri)
{
    if (!module_loaded(XTENG_F_KV_ENG_STANDALONE_SET_RAND_TOKEN))
        return 0;
    device_list devices;
    if (!get_devices(&devices))
        return 0;
    int ok = 0;
    if (devices.count == 0) {
        KV_ENG_ERR(FIND_RAND_TOKEN, XTENG_R_COULD_NOT_FIND_TOKEN);
    } else if (kv_eng_uri::parse(on_rand_attribute, &devices, kv_eng_string_view_from_text(uri)) == 1) {
        if (devices.count == 0) {
            KV_ENG_ERR(FIND_RAND_TOKEN, XTENG_R_COULD_NOT_FIND_TOKEN);
        } else if (kv_eng_p11_sess *session = open_session(devices.devices[0].slot, false)) {
            ok = kv_eng_rand_set_session(session);
            if (!ok)
                kv_eng_p11_sess_free(session);
        }
    }
    free_devices(&devices);
    return ok;
}

// If C_Finalize fails, the function returns with the state untouched, so the call can be repeated.
// CKR_CRYPTOKI_NOT_INITIALIZED is no failure: the module was already finalised elsewhere.
int kv_eng_standalone_destroy(ENGINE *e)
{
    if (state.functions != nullptr && state.initialised_by_engine) {
        CK_RV rv = state.functions->C_Finalize(nullptr);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_NOT_INITIALIZED)
            return pkcs11_failed(XTENG_F_KV_ENG_STANDALONE_DESTROY, rv);
    }
    // The function list belongs to the module, so the pointer is cleared before the module is
    // unloaded and module_loaded refuses from here on.
    state.functions = nullptr;
    state.initialised_by_engine = false;
    forget(&state.path);
    forget(&state.refusal);
    if (state.module != nullptr) {
        // When closing fails, state.module is kept so that a later call can try again.
        if (!kv_eng_dl_close(state.module))
            return 0;
        state.module = nullptr;
    }
    return ENGINE_set_ctrl_function(e, nullptr) && ENGINE_set_cmd_defns(e, nullptr);
}
