// Property sets built from node files.
#include "DAT_Properties.h"

#include <new>

#include "MIO_Log.h"
#include "MIO_SDFile.h"

// Turns the JSON of a node file into a list of typed values and finds values in it by name.
// Loading from a file ends in the in-memory path, which replaces any earlier list, so value
// pointers taken before a second run no longer hold. A missing file still leaves an empty list,
// memory permitting.
DAT_Properties *DAT_CreateProperties() { return new (std::nothrow) DAT_Properties(); }

bool DAT_Properties::Init(const char *node_file) {
  if (node_file == nullptr || !MIO_FileExist(node_file)) {
    MLOG_ERROR("ERROR:file isn't exist.");
    return InitFromJson(nullptr);
  }
  MIO_JSONPtr description(MIO_JSON_FromFile(node_file));
  return InitFromJson(description.get());
}

bool DAT_Properties::InitFromJson(const MIO_JSON *description) {
  if (propertylist != nullptr) DAT_DisposeValueList(propertylist);
  propertylist = DAT_CreateValueList(cJSON_IsObject(description) ? description : nullptr);
  count = propertylist ? propertylist->count.load() : 0;
  // False with a list present means there was no description to read.
  return propertylist != nullptr && description != nullptr;
}

void DAT_Properties::Dispose() {
  if (propertylist != nullptr) DAT_DisposeValueList(propertylist);
  delete this;
}

DAT_ValueClass *DAT_Properties::SearchProperty(const char *name) {
  return DAT_ValueClass::SearchChildList(propertylist, name);
}

DAT_ValueClass *DAT_Properties::SearchArrayProperty(const char *name) {
  return DAT_ValueClass::SearchChildListArray(propertylist, name);
}

DAT_ValueClass *DAT_Properties::CreateProperty(const MIO_JSON *member) {
  return member ? DAT_CreateValueFromMember(member->string, member) : nullptr;
}
