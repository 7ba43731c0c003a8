/* Engine exports: the registry services over the system's registry store.
 *
 * Root keys are the predefined handles below; sub-key paths use "\" between
 * levels. Value names are compared without regard to case. No function
 * logs; every failure is a 0 result. */
#ifndef QP_COM_REGISTRY_H
#define QP_COM_REGISTRY_H

#include <stdint.h>

#include "qp/export.h"

/* A root key of the registry. Only the predefined values below are roots. */
typedef struct QpRegistryRoot *HKEY;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(uintptr_t)0x80000005u)

/* Size of the out buffers of com_GetRegValue, com_GetRegCount and
 * com_GetMultiRegValue. */
#define QP_REGISTRY_BUFFER 4096

QP_EXTERN_C_BEGIN

/* Creates the key when missing and writes the value: "dword:<n>" (prefix in
 * any case) as the 32-bit number n, any other text as a text value. 1 when
 * written, 0 when not. A sub-key beginning "DELETE_KEY_" (case counts)
 * instead deletes the rest of it, with its sub-keys and values, under
 * HKEY_CURRENT_USER whatever root was passed, and returns 0. */
QP_ENGINE_API int com_SetRegValue(HKEY root, const char *subKey, const char *valueName, const char *valueText);
/* 1 and the value in out (QP_REGISTRY_BUFFER bytes) when the key holds a
 * value of that name: copied as text up to its first NUL, or, when out holds
 * exactly "BINARY" on entry, as its raw bytes (its whole length). Values of
 * up to 4,096 bytes are seen. A sub-key path holding "\WOW64" and not
 * "32Node" is read without that suffix. Value name "!UAKEY": 1 and the name
 * of the key's first sub-key. Else 0 and out untouched. */
QP_ENGINE_API int com_GetRegValue(HKEY root, const char *subKey, const char *valueName, char *out);
/* *out := 0; 1 and the value's data when it has at most four bytes, else 0. */
QP_ENGINE_API int com_GetRegDword(HKEY root, const char *subKey, const char *valueName, int *out);
/* When the key exists: out (QP_REGISTRY_BUFFER bytes) := the names of its
 * direct sub-keys, each followed by ";", and the number of names listed
 * (names that no longer fit are left out). 0 and out untouched when the key
 * does not exist. */
QP_ENGINE_API int com_GetRegCount(HKEY root, const char *subKey, char *out);
/* out (QP_REGISTRY_BUFFER bytes) := "", then, when the key exists, the
 * value's data (at most 255 bytes) and a tab when it is not empty, then the
 * name of every direct sub-key that differs from that data, each followed
 * by a tab (names that no longer fit are left out). 1 when the key exists,
 * else 0. */
QP_ENGINE_API int com_GetMultiRegValue(HKEY root, const char *subKey, const char *valueName, char *out);

QP_EXTERN_C_END

#endif
