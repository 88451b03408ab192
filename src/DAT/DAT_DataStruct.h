// The data object: a property set described by a node file under "./node/" and stored as a
// value file under "./data/". Accessors follow a path of names (and array positions) from
// the top level; range and length limits hold on every path, for values from clients, from
// value files and from code alike (free content, DAT_TYPE_ANY, is kept as given). A data
// object has no lock: its owner serialises access.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "DAT_Properties.h"

// The members a merge left out, so that the caller can log them at warn level.
struct DAT_MergeReport {
  struct Skip {
    std::string path;    // e.g. "connectors[2].workMode"
    std::string reason;  // "out of range", "too long", "too many elements", "wrong type",
                         // "unknown key", "not kept" (free content without memory)
  };
  std::vector<Skip> skipped;
  bool empty() const { return skipped.empty(); }
  // "path (reason), path (reason)", for one log line.
  std::string Describe() const;
};

class DAT_DataClass {
 public:
  // Path of the node file; the creator fills it before Init.
  char filename[256] = {};
  // Path of the value file (512 bytes, allocated by Init); the creator fills it after Init.
  char *dataFileName = nullptr;
  DAT_Properties *properties = nullptr;

  static constexpr size_t kDataFileNameSize = 512;

  // Lifecycle.
  bool Init();
  bool InitFromJson(const MIO_JSON *description);
  void Dispose();

  // Whole object. The merges apply what the tree names and leave the rest; members that
  // do not fit are left out (and listed in the report when one is given).
  bool LoadDataFromJSON(const char *path, DAT_MergeReport *report = nullptr);
  bool JsonToData(const MIO_JSON *tree, DAT_MergeReport *report = nullptr);
  bool DAT_LoadDataFromMioJson(const MIO_JSON *tree, DAT_MergeReport *report = nullptr);
  // A new tree in value-file form; the caller releases it.
  MIO_JSON *DataToJson() const;
  // Writes the value file at once (`path`, or dataFileName when none), up to six attempts
  // 1 ms apart. The save list must be given; nothing is added to it.
  bool SaveDataToJSON(ZListClass *save_list, const char *path);
  bool Save(ZListClass *save_list) { return SaveDataToJSON(save_list, nullptr); }
  bool RemoveDataFromSaveList(ZListClass *save_list);

  // Searches.
  DAT_ValueClass *SearchProerty(const char *name);
  DAT_ValueClass *SearchArrayPro(const char *name);

  // Diagnosis.
  void PrintProperties() const;
  void PrintProperty(const char *name);
  void Print() const;

  // Getters: the leaf's value, or the default (false for strings) when the path fails.
  // A position at or beyond an array's elements appends one element at its defaults.
  int GetInt(const char *name, int def);
  bool GetString(const char *name, char *out, size_t size);
  // A new tree of that top-level member, owned by the caller.
  MIO_JSON *GetObject(const char *name);
  // Arrays are read element by element: always none.
  MIO_JSON *GetArray(const char *name);
  int GetArrayValidNum(const char *array);
  int Get2ArrayInt(const char *array, int pos, const char *inner, int inner_pos, const char *name,
                   int def);
  int GetArrayInt(const char *array, int pos, const char *name, int def);
  int GetObjectInt(const char *object, const char *name, int def);
  bool GetObjectString(const char *object, const char *name, char *out, size_t size);
  bool GetArrayString(const char *array, int pos, const char *name, char *out, size_t size);
  int GetObject3Int(const char *object1, const char *object2, const char *name, int def);
  int GetArray3Int(const char *array, int pos, const char *object, const char *name, int def);
  bool GetObject3String(const char *object1, const char *object2, const char *name, char *out,
                        size_t size);
  bool GetArray3String(const char *array, int pos, const char *object, const char *name,
                       char *out, size_t size);
  int GetObject4Int(const char *object1, const char *object2, const char *object3,
                    const char *name, int def);
  bool GetObject4String(const char *object1, const char *object2, const char *object3,
                        const char *name, char *out, size_t size);

  // Setters change memory only; the owner saves. Refused (false, old value kept) outside
  // the leaf's limits or when the path fails. A write to array position k creates the
  // elements up to k, so it never lands in another element.
  bool SetInt(const char *name, int number);
  bool SetString(const char *name, const char *text);
  bool SetArrayInt(const char *array, int pos, const char *name, int number);
  bool SetObjectInt(const char *object, const char *name, int number);
  bool SetObjectString(const char *object, const char *name, const char *text);
  bool SetArrayString(const char *array, int pos, const char *name, const char *text);
  bool SetObject3Int(const char *object1, const char *object2, const char *name, int number);
  bool SetArray3Int(const char *array, int pos, const char *object, const char *name,
                    int number);
  bool Set2ArrayInt(const char *array, int pos, const char *inner, int inner_pos,
                    const char *name, int number);
  bool SetObject3String(const char *object1, const char *object2, const char *name,
                        const char *text);
  bool SetArray3String(const char *array, int pos, const char *object, const char *name,
                       const char *text);
  bool SetObject4Int(const char *object1, const char *object2, const char *object3,
                     const char *name, int number);
  bool SetObject4String(const char *object1, const char *object2, const char *object3,
                        const char *name, const char *text);
  // Integers take decimal text.
  bool SetValue(const char *name, const char *text);
  void ToString(const char *name, char *out, size_t size);

 private:
  friend DAT_DataClass *DAT_DataClassCreate();
  DAT_DataClass() = default;
  ~DAT_DataClass() = default;
  ZListClass *TopList() const { return properties ? properties->propertylist : nullptr; }
  ZListClass *Element(const char *array, int pos, bool for_write);
};

// A data object with an empty property set; the caller fills filename and runs Init.
DAT_DataClass *DAT_DataClassCreate();
// A data object initialised from its node file (every key at its default); none when
// memory runs out.
DAT_DataClass *DAT_DataClassCreateFromNode(const char *node_file);
