/* The daemon's additions to cJSON. */
#ifndef CJSON_EXT_H
#define CJSON_EXT_H

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An array of count strings from consecutive fixed fields of 32 bytes each (string n starts
 * 32 * n bytes after texts); a field without a NUL is read as its 31 first characters. NULL when
 * out of memory. */
cJSON *cJSON_CreateFixedStringArray(const char *texts, int count);

/* The whole file parsed; NULL when it cannot be read, is empty or is not JSON. */
cJSON *cJSON_ParseFile(const char *path);
/* 0; 1 for a missing argument; 2 when the file cannot be written. */
int cJSON_PrintToFile(const cJSON *item, const char *path, int formatted);

/* A member of object by name into out when it has the right type: 1; else out is cleared and 0. */
int cJSON_GetBoolVal(const cJSON *object, const char *name, int *out);
int cJSON_GetByteVal(const cJSON *object, const char *name, uint8_t *out);
int cJSON_GetWordVal(const cJSON *object, const char *name, uint16_t *out);
int cJSON_GetUintVal(const cJSON *object, const char *name, uint32_t *out);
int cJSON_GetIntVal(const cJSON *object, const char *name, int32_t *out);
/* The number as an unsigned 32-bit value, high word 0. */
int cJSON_GetU64Val(const cJSON *object, const char *name, uint64_t *out);
/* At most size - 1 characters and a NUL. */
int cJSON_GetString(const cJSON *object, const char *name, char *out, size_t size);

/* Clears out[0..count), then copies the numbers of the array member (at most count): 1, or 0 at
 * the first element that is not a number or when the member is not an array. */
int cJSON_GetByteArray(const cJSON *object, const char *name, uint8_t *out, int count);
int cJSON_GetIntArray(const cJSON *object, const char *name, int32_t *out, int count);
int cJSON_GetUintArray(const cJSON *object, const char *name, uint32_t *out, int count);

cJSON *cJSON_CreateByteArray(const uint8_t *bytes, int count);
/* Unlinks item from array when it is a child of it; returns item or NULL. */
cJSON *cJSON_DetachItemFromArrayByObject(cJSON *array, cJSON *item);
/* Replaces a string item's value with a copy of text: 1, or 0 (item unchanged). */
int cJSON_SetString(cJSON *item, const char *text);
/* Appends text to a string item's value: 1, or 0 (item unchanged). */
int cJSON_AppendString(cJSON *item, const char *text);

#ifdef __cplusplus
}
#endif

#endif
