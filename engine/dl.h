// Loading shared libraries (PKCS#11 modules) with their failures reported.
#pragma once

void *kv_eng_dl_open(const char *path);
void *kv_eng_dl_sym(void *handle, const char *name);
int kv_eng_dl_close(void *handle);
