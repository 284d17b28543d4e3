/*
 * A PAM module for the LightDM end-to-end tests: it stands where the suite's own PAM module
 * stands and plays a script instead of checking tokens.
 *
 * Module arguments: script=FILE (what to do) and record=FILE (what happened, appended).
 *
 * The script has one section per PAM phase, "[auth]", "[account]", "[password]",
 * "[setcred]" and "[session]"; a phase without a section succeeds. Lines of a section:
 *   prompt TEXT    ask TEXT with echo on and keep the answer
 *   secret TEXT    ask TEXT with echo off and keep the answer
 *   info TEXT      send TEXT as an information message
 *   error TEXT     send TEXT as an error message
 *   expect TEXT    fail the phase (PAM_AUTH_ERR) unless the last answer is TEXT
 *   accept TEXT    end the phase with success when the last answer is TEXT, else go on
 *   accept-token-pin FILE
 *                  end the phase with success when the last answer is the user PIN of the
 *                  test token kept in FILE (an absolute path of a token file of the test token
 *                  module's state directory), else go on; as the suite's module checks the PIN
 *                  on the token, the token as it is now decides, as the test token module
 *                  would: the PIN it holds now, not a fixed one, and no PIN at all while the
 *                  user PIN is blocked
 * An answer longer than a script line (LINE_MAX_LEN - 1 bytes) is no answer that a line names:
 * "expect" fails on it, "accept" and "accept-token-pin" go on.
 *   return NAME    end the phase with NAME: success, auth_err, new_authtok_reqd,
 *                  authtok_err, user_unknown, maxtries, cred_insufficient, perm_denied
 *   sleep MS       wait MS milliseconds (a slow stack: a domain controller far away)
 * Blank lines and lines starting with '#' are ignored. "[password]" runs in the update pass
 * of pam_chauthtok only; its preliminary pass succeeds.
 *
 * Record lines (tab-separated, tabs, line feeds and backslashes of texts escaped):
 *   start PHASE USER | answer PHASE PROMPT ANSWER | mismatch PHASE EXPECTED
 *   conv-failed PHASE PROMPT | slept PHASE MS | result PHASE NAME
 * Answers are recorded as given so that the tests can check them: this module is for tests only.
 * The token PIN check records nothing and compares hashes in constant time.
 */
#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT
#define PAM_SM_PASSWORD
#define PAM_SM_SESSION

#include <security/pam_appl.h>
#include <security/pam_modules.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define LINE_MAX_LEN 1024

struct result_name {
    const char* name;
    int code;
};

/* PAM's return codes under the names a script uses (the lower-case PAM_* names). */
static const struct result_name result_names[] = {
    {"success", PAM_SUCCESS},
    {"auth_err", PAM_AUTH_ERR},
    {"new_authtok_reqd", PAM_NEW_AUTHTOK_REQD},
    {"authtok_err", PAM_AUTHTOK_ERR},
    {"user_unknown", PAM_USER_UNKNOWN},
    {"maxtries", PAM_MAXTRIES},
    {"cred_insufficient", PAM_CRED_INSUFFICIENT},
    {"perm_denied", PAM_PERM_DENIED},
};

struct run {
    const char* phase;
    FILE* record;
    char last_answer[LINE_MAX_LEN];
    int answer_too_long; /* the last answer did not fit: never compared, as a cut one would be */
};

static const char* result_name_of(int code)
{
    for (size_t i = 0; i < sizeof result_names / sizeof result_names[0]; ++i)
        if (result_names[i].code == code)
            return result_names[i].name;
    return "other";
}

static void write_escaped(FILE* out, const char* text)
{
    for (; *text; ++text) {
        switch (*text) {
        case '\t': fputs("\\t", out); break;
        case '\n': fputs("\\n", out); break;
        case '\\': fputs("\\\\", out); break;
        default: fputc(*text, out);
        }
    }
}

/* One record line: the kind, then each field after a tab. */
static void record(struct run* run, const char* kind, const char* first, const char* second)
{
    if (!run->record)
        return;
    fprintf(run->record, "%s\t%s", kind, run->phase);
    if (first) {
        fputc('\t', run->record);
        write_escaped(run->record, first);
    }
    if (second) {
        fputc('\t', run->record);
        write_escaped(run->record, second);
    }
    fputc('\n', run->record);
    fflush(run->record);
}

static int converse(pam_handle_t* pamh, int style, const char* text, char** answer)
{
    const struct pam_conv* conv = NULL;
    int rc = pam_get_item(pamh, PAM_CONV, (const void**)&conv);
    if (rc != PAM_SUCCESS || !conv || !conv->conv)
        return PAM_CONV_ERR;
    struct pam_message message = {style, text};
    const struct pam_message* messages[] = {&message};
    struct pam_response* responses = NULL;
    rc = conv->conv(1, messages, &responses, conv->appdata_ptr);
    if (rc != PAM_SUCCESS)
        return rc;
    if (answer && responses && responses[0].resp) {
        *answer = responses[0].resp;
        responses[0].resp = NULL;
    }
    if (responses) {
        free(responses[0].resp);
        free(responses);
    }
    return PAM_SUCCESS;
}

static int ask(pam_handle_t* pamh, struct run* run, int style, const char* text)
{
    char* answer = NULL;
    int rc = converse(pamh, style, text, &answer);
    if (rc != PAM_SUCCESS) {
        record(run, "conv-failed", text, NULL);
        return rc;
    }
    const char* given = answer ? answer : "";
    run->answer_too_long = strlen(given) >= sizeof run->last_answer;
    snprintf(run->last_answer, sizeof run->last_answer, "%s", run->answer_too_long ? "" : given);
    record(run, "answer", text, given);
    free(answer);
    return PAM_SUCCESS;
}

#define TOKEN_FILE_MAX (4 * 1024 * 1024)

/* The whole token file, NUL-terminated, or NULL. Only a regular file named by an absolute path
 * is read, never through a symbolic link: the path is the seat's own, fixed in its script. */
static char* read_token_file(const char* path, size_t* length)
{
    if (path[0] != '/')
        return NULL;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat info;
    char* text = NULL;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < TOKEN_FILE_MAX &&
        (text = malloc((size_t)info.st_size + 1)) != NULL) {
        size_t got = 0;
        ssize_t n;
        while (got < (size_t)info.st_size && (n = read(fd, text + got, (size_t)info.st_size - got)) > 0)
            got += (size_t)n;
        text[got] = '\0';
        *length = got;
    }
    close(fd);
    return text;
}

/* Where the value of the JSON member KEY (quotes included) starts; NULL when there is none. */
static const char* member_value(const char* text, const char* key)
{
    const char* at = strstr(text, key);
    if (!at)
        return NULL;
    at += strlen(key);
    at += strspn(at, " \t\r\n");
    if (*at++ != ':')
        return NULL;
    return at + strspn(at, " \t\r\n");
}

/* The text of the JSON string member KEY (quotes included, as "\"user_pin\""), copied into VALUE;
 * 0 when there is none or it holds escapes. The test token module writes its token files so. */
static int string_member(const char* text, const char* key, char* value, size_t size)
{
    const char* at = member_value(text, key);
    if (!at || *at++ != '"')
        return 0;
    size_t length = strcspn(at, "\"\\");
    if (at[length] != '"' || length >= size)
        return 0;
    memcpy(value, at, length);
    value[length] = '\0';
    return 1;
}

static int sha256(const unsigned char* salt, size_t salt_length, const char* text, unsigned char* digest)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned int length = 0;
    int ok = context && EVP_DigestInit_ex(context, EVP_sha256(), NULL) == 1 &&
             EVP_DigestUpdate(context, salt, salt_length) == 1 &&
             EVP_DigestUpdate(context, text, strlen(text)) == 1 &&
             EVP_DigestFinal_ex(context, digest, &length) == 1 && length == 32;
    EVP_MD_CTX_free(context);
    return ok;
}

/* The JSON number member KEY (quotes included) as an unsigned count; 0 when there is none. */
static int count_member(const char* text, const char* key, unsigned long* value)
{
    const char* at = member_value(text, key);
    if (!at || *at < '0' || *at > '9')
        return 0;
    *value = strtoul(at, NULL, 10);
    return 1;
}

/* Whether the token refuses every user PIN, read as the test token module reads its counter:
 * the attempts left, at most the maximum (10 when not given), and the maximum when not given. */
static int user_pin_blocked(const char* text)
{
    unsigned long max = 10, left = 0;
    count_member(text, "\"user_max_attempts\"", &max);
    if (!count_member(text, "\"user_attempts_left\"", &left))
        left = max;
    return left == 0 || max == 0;
}

/* "user_pin_hash" is "<salt hex>:<SHA-256 of salt and PIN, hex>", as the module writes it back. */
static int matches_pin_hash(char* stored, const char* answer)
{
    unsigned char given[32];
    char* colon = strchr(stored, ':');
    long salt_length = 0, hash_length = 0;
    unsigned char* salt = NULL;
    unsigned char* hash = NULL;
    if (colon) {
        *colon = '\0';
        salt = OPENSSL_hexstr2buf(stored, &salt_length);
        hash = OPENSSL_hexstr2buf(colon + 1, &hash_length);
    }
    int match = salt && hash && hash_length == 32 && sha256(salt, (size_t)salt_length, answer, given) &&
                CRYPTO_memcmp(given, hash, 32) == 0;
    OPENSSL_free(salt);
    OPENSSL_free(hash);
    OPENSSL_cleanse(given, sizeof given);
    return match;
}

static int matches_plain_pin(const char* stored, const char* answer)
{
    unsigned char expected[32], given[32];
    int match = sha256(NULL, 0, stored, expected) && sha256(NULL, 0, answer, given) &&
                CRYPTO_memcmp(given, expected, 32) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    OPENSSL_cleanse(given, sizeof given);
    return match;
}

/* Whether ANSWER is the token's user PIN as the test token module would take it: none while the
 * user PIN is blocked (it answers CKR_PIN_LOCKED); a plain "user_pin" before "user_pin_hash", as
 * the module reads them (it writes back the hash alone, so a file with both is one a test or a
 * person wrote, and its plain PIN is the one meant). */
static int is_token_pin(const char* path, const char* answer)
{
    size_t length = 0;
    char* text = read_token_file(path, &length);
    if (!text)
        return 0;
    char stored[LINE_MAX_LEN];
    int match = 0;
    if (!user_pin_blocked(text)) {
        if (strstr(text, "\"user_pin\""))
            match = string_member(text, "\"user_pin\"", stored, sizeof stored) && matches_plain_pin(stored, answer);
        else if (string_member(text, "\"user_pin_hash\"", stored, sizeof stored))
            match = matches_pin_hash(stored, answer);
    }
    OPENSSL_cleanse(stored, sizeof stored);
    OPENSSL_clear_free(text, length + 1);
    return match;
}

static int answer_is(const struct run* run, const char* text)
{
    return !run->answer_too_long && strcmp(run->last_answer, text) == 0;
}

/* Runs one script line; returns -1 to go on, else the phase's result. */
static int run_line(pam_handle_t* pamh, struct run* run, char* line)
{
    char* text = strchr(line, ' ');
    if (text)
        *text++ = '\0';
    else
        text = line + strlen(line);
    int rc = PAM_SUCCESS;
    if (strcmp(line, "prompt") == 0)
        rc = ask(pamh, run, PAM_PROMPT_ECHO_ON, text);
    else if (strcmp(line, "secret") == 0)
        rc = ask(pamh, run, PAM_PROMPT_ECHO_OFF, text);
    else if (strcmp(line, "info") == 0)
        rc = converse(pamh, PAM_TEXT_INFO, text, NULL);
    else if (strcmp(line, "error") == 0)
        rc = converse(pamh, PAM_ERROR_MSG, text, NULL);
    else if (strcmp(line, "expect") == 0) {
        if (!answer_is(run, text)) {
            record(run, "mismatch", text, NULL);
            return PAM_AUTH_ERR;
        }
    } else if (strcmp(line, "accept") == 0) {
        if (answer_is(run, text))
            return PAM_SUCCESS;
    } else if (strcmp(line, "accept-token-pin") == 0) {
        if (!run->answer_too_long && is_token_pin(text, run->last_answer))
            return PAM_SUCCESS;
    } else if (strcmp(line, "sleep") == 0) {
        const long ms = strtol(text, NULL, 10);
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
            ;
        record(run, "slept", text, NULL);
    } else if (strcmp(line, "return") == 0) {
        for (size_t i = 0; i < sizeof result_names / sizeof result_names[0]; ++i)
            if (strcmp(result_names[i].name, text) == 0)
                return result_names[i].code;
        return PAM_SERVICE_ERR;
    } else
        return PAM_SERVICE_ERR;
    return rc == PAM_SUCCESS ? -1 : rc;
}

static void trim_line_end(char* line)
{
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
}

static int run_section(pam_handle_t* pamh, struct run* run, FILE* script)
{
    char header[64];
    snprintf(header, sizeof header, "[%s]", run->phase);
    char line[LINE_MAX_LEN];
    int in_section = 0;
    while (fgets(line, sizeof line, script)) {
        trim_line_end(line);
        if (line[0] == '[') {
            if (in_section)
                break;
            in_section = strcmp(line, header) == 0;
            continue;
        }
        if (!in_section || line[0] == '\0' || line[0] == '#')
            continue;
        int rc = run_line(pamh, run, line);
        if (rc >= 0)
            return rc;
    }
    return PAM_SUCCESS;
}

static const char* argument(int argc, const char** argv, const char* key)
{
    size_t length = strlen(key);
    for (int i = 0; i < argc; ++i)
        if (strncmp(argv[i], key, length) == 0 && argv[i][length] == '=')
            return argv[i] + length + 1;
    return NULL;
}

static int play(pam_handle_t* pamh, const char* phase, int argc, const char** argv)
{
    const char* script_path = argument(argc, argv, "script");
    const char* record_path = argument(argc, argv, "record");
    struct run run = {phase, record_path ? fopen(record_path, "a") : NULL, "", 0};
    const char* user = NULL;
    if (pam_get_item(pamh, PAM_USER, (const void**)&user) != PAM_SUCCESS || !user)
        user = "";
    record(&run, "start", user, NULL);
    int rc = PAM_SERVICE_ERR;
    FILE* script = script_path ? fopen(script_path, "r") : NULL;
    if (script) {
        rc = run_section(pamh, &run, script);
        fclose(script);
    }
    record(&run, "result", result_name_of(rc), NULL);
    if (run.record)
        fclose(run.record);
    OPENSSL_cleanse(run.last_answer, sizeof run.last_answer);
    return rc;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* pamh, int flags, int argc, const char** argv)
{
    (void)flags;
    return play(pamh, "auth", argc, argv);
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t* pamh, int flags, int argc, const char** argv)
{
    (void)flags;
    return play(pamh, "setcred", argc, argv);
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* pamh, int flags, int argc, const char** argv)
{
    (void)flags;
    return play(pamh, "account", argc, argv);
}

PAM_EXTERN int pam_sm_chauthtok(pam_handle_t* pamh, int flags, int argc, const char** argv)
{
    if (flags & PAM_PRELIM_CHECK)
        return PAM_SUCCESS;
    return play(pamh, "password", argc, argv);
}

PAM_EXTERN int pam_sm_open_session(pam_handle_t* pamh, int flags, int argc, const char** argv)
{
    (void)flags;
    return play(pamh, "session", argc, argv);
}

PAM_EXTERN int pam_sm_close_session(pam_handle_t* pamh, int flags, int argc, const char** argv)
{
    (void)pamh;
    (void)flags;
    (void)argc;
    (void)argv;
    return PAM_SUCCESS;
}
