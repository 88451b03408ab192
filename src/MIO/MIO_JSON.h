// The JSON layer over cJSON. Every wrapper refuses a missing argument instead of passing
// it on; the typed getters answer the caller's default for a missing member or one of
// another JSON type. Member lookup ignores the case of keys, as cJSON's does.
#pragma once

#include <cjson/cJSON.h>

#include <memory>

#include "MIO_Malloc.h"

typedef cJSON MIO_JSON;

// Item kinds as cJSON numbers them.
enum {
  MIO_JSON_FALSE = cJSON_False,
  MIO_JSON_TRUE = cJSON_True,
  MIO_JSON_NULL = cJSON_NULL,
  MIO_JSON_NUMBER = cJSON_Number,
  MIO_JSON_STRING = cJSON_String,
  MIO_JSON_ARRAY = cJSON_Array,
  MIO_JSON_OBJECT = cJSON_Object,
};

MIO_JSON *MIO_JSON_Parse(const char *text);
// New texts, released with MIO_Free.
char *MIO_JSON_Print(const MIO_JSON *tree);
char *MIO_JSON_PrintUnformatted(const MIO_JSON *tree);
// Prints unformatted into the caller's buffer; false when len is below 1 or the text
// with its terminating zero does not fit.
bool MIO_JSON_PrintPreallocated(MIO_JSON *tree, char *buffer, int len);
void MIO_JSON_Delete(MIO_JSON *tree);

int MIO_JSON_GetArraySize(const MIO_JSON *array);
MIO_JSON *MIO_JSON_GetArrayItem(const MIO_JSON *array, int index);
const char *MIO_JSON_GetKeyFormItem(const MIO_JSON *item);
int MIO_JSON_GetTypeFormItem(const MIO_JSON *item);
MIO_JSON *MIO_JSON_GetObjectItem(const MIO_JSON *object, const char *key);
int MIO_JSON_GetObjectItemInt(const MIO_JSON *object, const char *key, int def);
int MIO_JSON_GetObject2ItemInt(const MIO_JSON *object, const char *key1, const char *key2, int def);
int MIO_JSON_GetObject3ItemInt(const MIO_JSON *object, const char *key1, const char *key2,
                               const char *key3, int def);
// The member's text (pointing into the tree) when it is a string, else none.
const char *MIO_JSON_GetObjectItemStr(const MIO_JSON *object, const char *key);
const char *MIO_JSON_GetObject2ItemStr(const MIO_JSON *object, const char *key1, const char *key2);

MIO_JSON *MIO_JSON_CreateObject();
MIO_JSON *MIO_JSON_CreateArray();
MIO_JSON *MIO_JSON_CreateNumber(double number);
MIO_JSON *MIO_JSON_CreateString(const char *text);
// The container takes the item over; false (and the item is untouched) for a missing
// argument.
bool MIO_JSON_AddItemToArray(MIO_JSON *array, MIO_JSON *item);
bool MIO_JSON_AddItemToObject(MIO_JSON *object, const char *key, MIO_JSON *item);
// Detached items belong to the caller.
MIO_JSON *MIO_JSON_DetachItemFromArray(MIO_JSON *array, int index);
MIO_JSON *MIO_JSON_DetachItemFromObject(MIO_JSON *object, const char *key);
MIO_JSON *MIO_JSON_DetachItemViaPointer(MIO_JSON *parent, MIO_JSON *item);
void MIO_JSON_DeleteItemFromObject(MIO_JSON *object, const char *key);
MIO_JSON *MIO_JSON_Copy(const MIO_JSON *tree);

// Log a request ("READ: ") or an answer ("WRITE: ") unformatted at the dump level.
bool MIO_JSON_DEBUG_READ(const MIO_JSON *tree);
bool MIO_JSON_DEBUG_WRITE(const MIO_JSON *tree);

// The parsed content of a file, or none when it is missing, empty or does not parse.
MIO_JSON *MIO_JSON_FromFile(const char *path);
// Writes the tree unformatted, replacing the file as one step (the old or the new
// content survives a power cut); creates the directory chain. True when written.
bool MIO_JSON_ToFile(const char *path, const MIO_JSON *tree);
// The same, tried up to six times, 1 ms apart.
bool MIO_JSON_ToFileRetrying(const char *path, const MIO_JSON *tree);

struct MIO_JSONDeleter {
  void operator()(MIO_JSON *tree) const { MIO_JSON_Delete(tree); }
};
// Owns a tree; released with MIO_JSON_Delete.
using MIO_JSONPtr = std::unique_ptr<MIO_JSON, MIO_JSONDeleter>;
// Owns a printed text.
using MIO_JSONText = MIO_UniqueBuffer<char>;
