// One typed value of a data object, built from one member of a node file: an integer with
// its range, a string with its longest length, an object of member values, an array of
// elements that all follow one element description and are created when first needed, or
// free content that the object keeps as it was given.
#pragma once

#include <cstddef>

#include "MIO_JSON.h"
#include "ZListClass.h"

enum en_dat_value_type {
  DAT_TYPE_INT = 0,
  DAT_TYPE_STRING = 2,
  DAT_TYPE_OBJECT = 7,
  DAT_TYPE_ARRAY = 8,
  // Any JSON value, kept and returned as given: no limits apply. A member of this type
  // named DAT_REST_KEY holds instead every member its object's description does not name.
  DAT_TYPE_ANY = 9,
};

inline constexpr int DAT_KEY_MAX = 31;
inline constexpr const char *DAT_REST_KEY = "*";

class DAT_ValueClass {
 public:
  char key[DAT_KEY_MAX + 1] = {};
  int type = DAT_TYPE_INT;
  int max = 0;
  int min = 0;
  // Strings: the longest text allowed, in bytes; integers: 4.
  int length = 0;
  int value = 0;
  int maxNum = 0;
  // Strings: a buffer of length + 1 bytes.
  char *string = nullptr;
  // Objects: member values in description order.
  ZListClass *childlist = nullptr;
  // Arrays: one node per element, each holding a ZListClass of member values.
  ZListClass *childArray = nullptr;
  // Arrays: own copy of the element description.
  MIO_JSON *arrayNodeParam = nullptr;
  // Free content: the value as given (JSON null until then), or, for the rest member, an
  // object of the members kept.
  MIO_JSON *json = nullptr;

  // The value starts at the default when it lies in the range, else at 0. False for a name
  // longer than 31 characters.
  bool InitInt(const char *name, int def, int max_value, int min_value);
  // False for a too-long name or a default longer than the length.
  bool InitString(const char *name, const char *def, int max_length);
  bool InitObject(const char *name, const MIO_JSON *description);
  // `member` is the array's whole description: "maxNum" and "param".
  bool InitArray(const char *name, const MIO_JSON *member);
  // `def` (may be none) is the starting value; the rest member starts with no members.
  bool InitAny(const char *name, const MIO_JSON *def);
  bool IsRest() const;
  // Free content: a copy of `given` replaces the value, or, for the rest member, the member
  // of that key. False (content unchanged) for a value of another type or without memory.
  bool KeepJson(const MIO_JSON *given);

  int GetInt() const { return value; }
  // False when there is no text or buffer, or the text and its terminator do not fit.
  bool GetString(char *out, size_t size) const;
  // Refused (old value kept) outside the range, and for values that are not integers.
  bool SetInt(int number);
  // Refused (old value kept) when longer than the length, and for values that are not
  // strings.
  bool SetString(const char *text);
  // Integers take the text's leading decimal number; strings take the text.
  bool SetValue(const char *text);
  // The integer's decimal text or a copy of the string; nothing for other types.
  void ToString(char *out, size_t size) const;
  void PrintDAT_Value() const;
  // Releases everything the value owns, then the value.
  void Dispose();

  // A new element at its defaults: one value per member of the element description.
  ZListClass *DAT_CreateObjectInArray() const;
  // Appends an element to the array; the element is released with its node.
  void AddZListToChildArrray(ZListClass *element);
  // The element at the position, appending one new element when the position is at or
  // beyond the existing ones (one per call, whatever the distance); none for a position
  // at or above maxNum or a value that is not an array.
  ZListClass *SearchChildListInArray(int position);
  // The element at the position, appending elements at their defaults up to it, so that a
  // write to position k never lands in another element. None at or above maxNum.
  ZListClass *SearchChildListInArrayUpTo(int position);
  int ElementCount() const { return childArray ? childArray->count.load() : 0; }

  // The value in the list (one level) with exactly that name.
  static DAT_ValueClass *SearchChildList(ZListClass *list, const char *name);
  // The first array value with that name in the list, searching objects and the existing
  // elements of other arrays in order.
  static DAT_ValueClass *SearchChildListArray(ZListClass *list, const char *name);

 private:
  friend DAT_ValueClass *DAT_ValueClassCreate();
  DAT_ValueClass() = default;
  ~DAT_ValueClass() = default;
};

DAT_ValueClass *DAT_ValueClassCreate();

// A new value of the member's type, or none for an unknown type or a bad description.
DAT_ValueClass *DAT_CreateValueFromMember(const char *name, const MIO_JSON *description);
// A list holding one value per member of the description, in order.
ZListClass *DAT_CreateValueList(const MIO_JSON *description);
// Releases a list of values and the list.
void DAT_DisposeValueList(void *list);
