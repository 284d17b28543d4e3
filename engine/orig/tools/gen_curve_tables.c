/* Prints the rows of engine/orig/gost_ec_params.c from the named curves of libgcrypt.
 * Build: cc gen_curve_tables.c -lgcrypt; run without arguments. */
#include <gcrypt.h>
#include <stdio.h>
#include <string.h>

/* Prints one curve parameter as a quoted hex string without leading zeros. skip drops that many
   digits from the front first. */
static void print_mpi(gcry_sexp_t curve, const char *name, size_t skip)
{
    gcry_sexp_t field = gcry_sexp_find_token(curve, name, 0);
    gcry_mpi_t value = gcry_sexp_nth_mpi(field, 1, GCRYMPI_FMT_USG);
    unsigned char *hex = NULL;
    gcry_mpi_aprint(GCRYMPI_FMT_HEX, &hex, NULL, value);
    const char *digits = (const char *)hex + skip;
    /* libgcrypt puts 00 before a value whose top bit is set, so FF arrives as "00FF" and is
       printed as "FF". The check on the next character keeps one digit, so zero prints as "0". */
    while (digits[0] == '0' && digits[1] != '\0')
        ++digits;
    printf(" \"%s\",", digits);
    gcry_free(hex);
    gcry_mpi_release(value);
    gcry_sexp_release(field);
}

/* The generator is 04 || x || y with coordinates of `half` hex digits. */
static void print_point(gcry_sexp_t curve, size_t half)
{
    gcry_sexp_t field = gcry_sexp_find_token(curve, "g", 0);
    gcry_mpi_t value = gcry_sexp_nth_mpi(field, 1, GCRYMPI_FMT_USG);
    unsigned char *hex = NULL;
    gcry_mpi_aprint(GCRYMPI_FMT_HEX, &hex, NULL, value);
    /* The 2 steps over the 04 prefix. x runs straight into y, so it is copied into a zero-filled
       buffer to get its terminator, while y ends with the string. */
    char *x = (char *)hex + 2, *y = x + half;
    char xs[257] = {0};
    memcpy(xs, x, half);
    char *xd = xs, *yd = y;
    while (xd[0] == '0' && xd[1] != '\0') ++xd;
    while (yd[0] == '0' && yd[1] != '\0') ++yd;
    printf(" \"%s\", \"%s\",", xd, yd);
    gcry_free(hex);
    gcry_mpi_release(value);
    gcry_sexp_release(field);
}

int main(void)
{
    /* half is the length of one coordinate in hex digits: 64 for 256-bit curves, 128 for 512-bit
       ones. */
    static const struct { const char *nid; const char *name; size_t half; } rows[] = {
        {"NID_id_GostR3410_2001_CryptoPro_A_ParamSet", "GOST2001-CryptoPro-A", 64},
        {"NID_id_GostR3410_2001_CryptoPro_B_ParamSet", "GOST2001-CryptoPro-B", 64},
        {"NID_id_GostR3410_2001_CryptoPro_C_ParamSet", "GOST2001-CryptoPro-C", 64},
        {"NID_id_tc26_gost_3410_2012_256_paramSetA", "GOST2012-256-A", 64},
        {"NID_id_tc26_gost_3410_2012_512_paramSetA", "GOST2012-512-tc26-A", 128},
        {"NID_id_tc26_gost_3410_2012_512_paramSetB", "GOST2012-512-tc26-B", 128},
        {"NID_id_tc26_gost_3410_2012_512_paramSetC", "GOST2012-512-tc26-C", 128},
    };
    /* Initialises libgcrypt and must precede the other calls. */
    gcry_check_version(NULL);
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        gcry_sexp_t curve = gcry_pk_get_param(GCRY_PK_ECC, rows[i].name);
        printf("/* %s */ {%s,", rows[i].name, rows[i].nid);
        /* The order follows the fields of R3410_ec_params; the group order, "n" in libgcrypt,
           lands in q. */
        print_mpi(curve, "a", 0);
        print_mpi(curve, "b", 0);
        print_mpi(curve, "p", 0);
        print_mpi(curve, "n", 0);
        print_point(curve, rows[i].half);
        gcry_sexp_t h = gcry_sexp_find_token(curve, "h", 0);
        size_t len = 0;
        /* The pointer leads into h and has no terminator, so it is printed by length before h is
           released. */
        const char *cofactor = gcry_sexp_nth_data(h, 1, &len);
        printf(" \"%.*s\"},\n", (int)len, cofactor);
        gcry_sexp_release(h);
        gcry_sexp_release(curve);
    }
    return 0;
}
