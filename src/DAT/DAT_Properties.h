// The property set of one data object: the typed values a node file describes, in the
// node file's order.
#pragma once

#include "DAT_Property.h"

class DAT_Properties {
 public:
  int count = 0;
  // Values in description order; each node releases its value.
  ZListClass *propertylist = nullptr;

  // Builds the set from a node file; a missing or unreadable file leaves it empty.
  bool Init(const char *node_file);
  // The same from a description already in memory; none gives an empty set.
  bool InitFromJson(const MIO_JSON *description);
  // Releases every value and the set.
  void Dispose();
  // The top-level value with exactly that name.
  DAT_ValueClass *SearchProperty(const char *name);
  // The first array value with that name anywhere in the set.
  DAT_ValueClass *SearchArrayProperty(const char *name);
  // A new value for one member of a description (the member's key is its name).
  static DAT_ValueClass *CreateProperty(const MIO_JSON *member);

 private:
  friend DAT_Properties *DAT_CreateProperties();
  DAT_Properties() = default;
  ~DAT_Properties() = default;
};

DAT_Properties *DAT_CreateProperties();
