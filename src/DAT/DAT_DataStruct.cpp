// Data objects: path accessors, merging JSON into the property tree, value files.
#include "DAT_DataStruct.h"

#include <cstdio>
#include <new>
#include <string>

#include "MIO_Log.h"
#include "MIO_Malloc.h"
#include "MIO_SDFile.h"

namespace {

using Value = DAT_ValueClass;

// Reads, writes, merges and saves a tree of described values. A description builds the tree
// through Init or InitFromJson, which must come before the accessors; JSON is then merged into it
// by recursion, and the same tree is turned back into JSON for saving. Accessors walk a path from
// the top list, one step per name, and a step that fails turns into null and ends as the caller's
// default or false. Neither merging nor setting adds a member the description lacks, except for
// what a rest member keeps.
Value *Child(ZListClass *list, const char *name) { return Value::SearchChildList(list, name); }

// Null for anything that is not an object, so a path step through a number or string ends the walk
// instead of using a list the value does not have.
ZListClass *Members(Value *v) {
  return v != nullptr && v->type == DAT_TYPE_OBJECT ? v->childlist : nullptr;
}

// Member `name` of a nested object path: Child(Members(...)).
Value *InObject(ZListClass *list, const char *object, const char *name) {
  return object && name ? Child(Members(Child(list, object)), name) : nullptr;
}

// The default stands in only for a missing member; for one that exists, GetInt's answer is
// returned whatever its type.
int IntOr(const Value *v, int def) { return v != nullptr ? v->GetInt() : def; }

bool StringOf(const Value *v, char *out, size_t size) {
  return v != nullptr && v->GetString(out, size);
}

// A missing member is refused, not created; false also passes on a refusal by the value itself,
// such as a number out of range.
bool IntTo(Value *v, int number) { return v != nullptr && v->SetInt(number); }

bool StringTo(Value *v, const char *text) {
  return v != nullptr && text != nullptr && v->SetString(text);
}

void Skip(DAT_MergeReport *report, const std::string &path, const char *reason) {
  if (report != nullptr) report->skipped.push_back({path, reason});
}

// Builds the paths seen in the report: prefix "net" and key "port" give "net.port", an empty
// prefix gives plain "port".
std::string Join(const std::string &prefix, const char *key) {
  return prefix.empty() ? std::string(key) : prefix + "." + key;
}

void MergeList(ZListClass *list, const MIO_JSON *tree, const std::string &prefix,
               DAT_MergeReport *report);

// A present array replaces every element, or nothing when it holds too many entries.
void MergeArray(Value &v, const MIO_JSON *array, const std::string &path, DAT_MergeReport *report) {
  // Counted before Clear runs, so an array that is too long leaves the old elements in place. With
  // maxNum 4, five entries are refused as a whole, while an empty array removes the elements.
  const int n = MIO_JSON_GetArraySize(array);
  if (n > v.maxNum) {
    MLOG_ERROR("ERROR:Array num in JSON is more than maxNum. (object_num = %d, maxNum = %d).", n,
               v.maxNum);
    Skip(report, path, "too many elements");
    return;
  }
  v.childArray->Clear();
  for (int j = 0; j < n; ++j) {
    const MIO_JSON *entry = MIO_JSON_GetArrayItem(array, j);
    if (entry == nullptr) {
      MLOG_ERROR("ERROR:MIO_JSON_GetArrayItem j=%d.", j);
      continue;
    }
    ZListClass *element = v.DAT_CreateObjectInArray();
    if (element == nullptr) continue;
    const std::string at = path + "[" + std::to_string(j) + "]";
    // A non-object entry still takes its place as an unfilled element, so later entries keep their
    // index: in [7, {...}] the object lands at 1 and the 7 is reported at [0].
    if (cJSON_IsObject(entry))
      MergeList(element, entry, at, report);
    else
      Skip(report, at, "wrong type");
    v.AddZListToChildArrray(element);
  }
}

// Walks the JSON and not the description, so members absent from the JSON keep their values. A
// refused member neither stops the walk nor undoes what was merged before it.
void MergeList(ZListClass *list, const MIO_JSON *tree, const std::string &prefix,
               DAT_MergeReport *report) {
  int i = 0;
  for (const MIO_JSON *member = tree->child; member != nullptr; member = member->next, ++i) {
    const char *key = member->string;
    if (key == nullptr) {
      MLOG_ERROR("ERROR:MIO_JSON_GetKeyFormItem i=%d.", i);
      continue;
    }
    const std::string path = Join(prefix, key);
    Value *v = Child(list, key);
    Value *rest = Child(list, DAT_REST_KEY);
    // A member found under the rest key counts as the rest member only if IsRest agrees; otherwise
    // it is merged like any other.
    if (rest != nullptr && !rest->IsRest()) rest = nullptr;
    // A member the description does not name (the rest member's own key among them) is
    // the rest member's to keep.
    if (rest != nullptr && (v == nullptr || v == rest)) v = rest;
    if (v == nullptr) {
      MLOG_ERROR("ERROR:DAT_SearchVal i=%d.", i);
      Skip(report, path, "unknown key");
      continue;
    }
    // Tested before the JSON kinds because such a value is offered numbers, strings, arrays,
    // objects and even true, false or null, which the last branch refuses.
    if (v->type == DAT_TYPE_ANY) {
      if (!v->KeepJson(member)) Skip(report, path, "not kept");
    } else if (cJSON_IsNumber(member)) {
      // cJSON's valueint drops a fraction and clamps to the int range, so 3.7 arrives as 3. SetInt
      // can refuse for two reasons, and the value's type tells which one to report.
      if (!v->SetInt(member->valueint))
        Skip(report, path, v->type == DAT_TYPE_INT ? "out of range" : "wrong type");
    } else if (cJSON_IsString(member)) {
      if (!v->SetString(member->valuestring))
        Skip(report, path, v->type == DAT_TYPE_STRING ? "too long" : "wrong type");
    } else if (cJSON_IsArray(member)) {
      if (v->type == DAT_TYPE_ARRAY && v->childArray != nullptr)
        MergeArray(*v, member, path, report);
      else
        Skip(report, path, "wrong type");
    } else if (cJSON_IsObject(member)) {
      if (v->type == DAT_TYPE_OBJECT)
        MergeList(v->childlist, member, path, report);
      else
        Skip(report, path, "wrong type");
    } else {
      // true, false and null end here, since no value but one of DAT_TYPE_ANY takes them; a flag
      // has to be sent as a number.
      MLOG_ERROR("ERROR:Don't support type. i=%d.", i);
      MIO_JSONText text(cJSON_PrintUnformatted(member));
      MLOG_ERROR("ERROR: %s ", text ? text.get() : "");
      Skip(report, path, "wrong type");
    }
  }
}

MIO_JSON *ListToJson(const ZListClass *list);

// The caller owns the new tree. A type without a case gives null.
MIO_JSON *ValueToJson(const Value &v) {
  switch (v.type) {
    case DAT_TYPE_INT:
      return MIO_JSON_CreateNumber(v.value);
    case DAT_TYPE_STRING:
      return MIO_JSON_CreateString(v.string ? v.string : "");
    case DAT_TYPE_OBJECT:
      return ListToJson(v.childlist);
    case DAT_TYPE_ANY:
      // Copied, so that freeing the produced tree leaves the kept JSON intact.
      return MIO_JSON_Copy(v.json);
    case DAT_TYPE_ARRAY: {
      MIO_JSON *array = MIO_JSON_CreateArray();
      if (array == nullptr || v.childArray == nullptr) return array;
      for (ZNodeClass *e = v.childArray->head->next; e != nullptr; e = e->next) {
        if (e->content != nullptr)
          MIO_JSON_AddItemToArray(array, ListToJson(static_cast<ZListClass *>(e->content)));
      }
      return array;
    }
  }
  return nullptr;
}

// Writes members in the order of the list, whatever order the merged JSON had. A null list gives
// an empty object.
MIO_JSON *ListToJson(const ZListClass *list) {
  MIO_JSON *object = MIO_JSON_CreateObject();
  if (object == nullptr || list == nullptr) return object;
  for (ZNodeClass *node = list->head->next; node != nullptr; node = node->next) {
    const auto *v = static_cast<const Value *>(node->content);
    if (v->IsRest()) {
      // The kept members stand where the rest member stands in the description.
      for (const MIO_JSON *kept = v->json ? v->json->child : nullptr; kept; kept = kept->next)
        MIO_JSON_AddItemToObject(object, kept->string, MIO_JSON_Copy(kept));
      // The rest member gets no entry of its own: its kept members stand at this level under their
      // own keys, so a save puts them back in the object they came from.
      continue;
    }
    MIO_JSON_AddItemToObject(object, v->key, ValueToJson(*v));
  }
  return object;
}

}  // namespace

// Gives, for example, "net.port (out of range), foo (unknown key)"; the text is empty when nothing
// was skipped.
std::string DAT_MergeReport::Describe() const {
  std::string text;
  for (const auto &s : skipped) {
    if (!text.empty()) text += ", ";
    text += s.path + " (" + s.reason + ")";
  }
  return text;
}

// Gives an object whose properties exist but hold no description yet. If they cannot be created
// the half-made object is deleted, so the caller gets a whole one or null.
DAT_DataClass *DAT_DataClassCreate() {
  auto *data = new (std::nothrow) DAT_DataClass();
  if (data == nullptr) return nullptr;
  data->properties = DAT_CreateProperties();
  if (data->properties == nullptr) {
    delete data;
    return nullptr;
  }
  return data;
}

DAT_DataClass *DAT_DataClassCreateFromNode(const char *node_file) {
  DAT_DataClass *data = DAT_DataClassCreate();
  if (data == nullptr) return nullptr;
  // Stored before Init runs, because Init reads the description path from filename. snprintf cuts
  // a longer path to the field and ends it with a zero.
  std::snprintf(data->filename, sizeof data->filename, "%s", node_file ? node_file : "");
  data->Init();
  return data;
}

// The path buffer is allocated once and kept by a repeated Init. It starts empty, which
// SaveDataToJSON takes as no path set.
bool DAT_DataClass::Init() {
  if (dataFileName == nullptr) {
    dataFileName = static_cast<char *>(MIO_Malloc(kDataFileNameSize));
    if (dataFileName == nullptr) return false;
    dataFileName[0] = '\0';
  }
  return properties->Init(filename);
}

// Works as Init does, but the description comes from a parsed tree and filename is not used.
bool DAT_DataClass::InitFromJson(const MIO_JSON *description) {
  if (dataFileName == nullptr) {
    dataFileName = static_cast<char *>(MIO_Malloc(kDataFileNameSize));
    if (dataFileName == nullptr) return false;
    dataFileName[0] = '\0';
  }
  return properties->InitFromJson(description);
}

// Frees the object itself last, so no member may be touched afterwards. It does not leave save
// lists on its own: call RemoveDataFromSaveList first for a list that holds it.
void DAT_DataClass::Dispose() {
  if (properties != nullptr) properties->Dispose();
  MIO_Free(dataFileName);
  delete this;
}

// True means that the file was parsed and merged, not that each member was taken; pass a report to
// learn which were refused.
bool DAT_DataClass::LoadDataFromJSON(const char *path, DAT_MergeReport *report) {
  MIO_JSONPtr tree(path ? MIO_JSON_FromFile(path) : nullptr);
  if (!tree) {
    MLOG_ERROR("ERROR----DAT_LoadDataFromJSON can't find file:%s", path ? path : "");
    return false;
  }
  return JsonToData(tree.get(), report);
}

bool DAT_DataClass::JsonToData(const MIO_JSON *tree, DAT_MergeReport *report) {
  if (tree == nullptr || TopList() == nullptr) return false;
  MergeList(TopList(), tree, "", report);
  return true;
}

bool DAT_DataClass::DAT_LoadDataFromMioJson(const MIO_JSON *tree, DAT_MergeReport *report) {
  if (tree == nullptr) {
    MLOG_ERROR("ERROR----pJsonRoot is NULL");
    return false;
  }
  return JsonToData(tree, report);
}

// Builds a new tree that the caller must free.
MIO_JSON *DAT_DataClass::DataToJson() const { return ListToJson(TopList()); }

bool DAT_DataClass::SaveDataToJSON(ZListClass *save_list, const char *path) {
  if (save_list == nullptr) return false;
  // A given path wins over dataFileName, and an empty one is refused without falling back.
  const char *target = path != nullptr ? path : dataFileName;
  if (target == nullptr || target[0] == '\0') return false;
  MIO_JSONPtr tree(DataToJson());
  if (!tree) return false;
  // A first save may be the first file of its folder (slots, powers, networks).
  char folder[512];
  if (MIO_GetFiledir(target, folder, sizeof folder) == 0 && folder[0] != '\0' &&
      !MIO_DirectoryExist(folder))
    MIO_CreateDirectory(folder);
  if (MIO_JSON_ToFileRetrying(target, tree.get())) return true;
  MLOG_ERROR("ERROR:%s not saved", target);
  return false;
}

// Finds the list node by the object's address and takes out the first match only, once the walk
// has ended. An object that is not in the list still gives true; false means a null list.
bool DAT_DataClass::RemoveDataFromSaveList(ZListClass *save_list) {
  if (save_list == nullptr) return false;
  ZNodeClass *holder = nullptr;
  for (ZNodeClass *node = save_list->head->next; node != nullptr; node = node->next) {
    if (node->content == this) {
      holder = node;
      break;
    }
  }
  if (holder != nullptr && save_list->DeleteNode(holder) != nullptr) holder->Dispose();
  return true;
}

DAT_ValueClass *DAT_DataClass::SearchProerty(const char *name) {
  return properties->SearchProperty(name);
}

DAT_ValueClass *DAT_DataClass::SearchArrayPro(const char *name) {
  return properties->SearchArrayProperty(name);
}

void DAT_DataClass::PrintProperties() const {
  ZListClass *list = TopList();
  if (list == nullptr) return;
  for (ZNodeClass *node = list->head->next; node != nullptr; node = node->next)
    static_cast<Value *>(node->content)->PrintDAT_Value();
}

void DAT_DataClass::PrintProperty(const char *name) {
  if (Value *v = Child(TopList(), name)) v->PrintDAT_Value();
}

void DAT_DataClass::Print() const {
  MIO_JSONPtr tree(DataToJson());
  MIO_JSONText text(tree ? cJSON_Print(tree.get()) : nullptr);
  MLOG_ERROR("%s: %s", filename, text ? text.get() : "");
}

// Getters pass false and setters true, which chooses between the array's two element lookups; keep
// that pairing when adding an accessor.
ZListClass *DAT_DataClass::Element(const char *array, int pos, bool for_write) {
  Value *a = array ? properties->SearchArrayProperty(array) : nullptr;
  if (a == nullptr) return nullptr;
  return for_write ? a->SearchChildListInArrayUpTo(pos) : a->SearchChildListInArray(pos);
}

int DAT_DataClass::GetInt(const char *name, int def) { return IntOr(Child(TopList(), name), def); }

// A missing member leaves out untouched, so the caller must check the answer before reading it.
bool DAT_DataClass::GetString(const char *name, char *out, size_t size) {
  return StringOf(Child(TopList(), name), out, size);
}

// Converts a member of any type, not just an object: an int comes back as a JSON number. The
// caller frees the result.
MIO_JSON *DAT_DataClass::GetObject(const char *name) {
  Value *v = Child(TopList(), name);
  return v ? ValueToJson(*v) : nullptr;
}

MIO_JSON *DAT_DataClass::GetArray(const char * /*name*/) { return nullptr; }

int DAT_DataClass::GetArrayValidNum(const char *array) {
  Value *a = array ? properties->SearchArrayProperty(array) : nullptr;
  return a ? a->ElementCount() : 0;
}

// ("ports", 1, "layers", 0, "id", -1) reads ports[1].layers[0].id. The inner array is found by
// plain name, so its type is checked here before it is indexed.
int DAT_DataClass::Get2ArrayInt(const char *array, int pos, const char *inner, int inner_pos,
                                const char *name, int def) {
  Value *in = Child(Element(array, pos, false), inner);
  if (in == nullptr || in->type != DAT_TYPE_ARRAY) return def;
  return IntOr(Child(in->SearchChildListInArray(inner_pos), name), def);
}

int DAT_DataClass::GetArrayInt(const char *array, int pos, const char *name, int def) {
  return IntOr(Child(Element(array, pos, false), name), def);
}

int DAT_DataClass::GetObjectInt(const char *object, const char *name, int def) {
  return IntOr(InObject(TopList(), object, name), def);
}

bool DAT_DataClass::GetObjectString(const char *object, const char *name, char *out, size_t size) {
  if (out == nullptr) return false;
  Value *v = InObject(TopList(), object, name);
  if (v == nullptr) {
    MLOG_ERROR("ERROR:No such key:%s", name ? name : "");
    return false;
  }
  return StringOf(v, out, size);
}

bool DAT_DataClass::GetArrayString(const char *array, int pos, const char *name, char *out,
                                   size_t size) {
  if (out == nullptr) return false;
  return StringOf(Child(Element(array, pos, false), name), out, size);
}

// The 3 counts the names on the path: object1.object2.name.
int DAT_DataClass::GetObject3Int(const char *object1, const char *object2, const char *name,
                                 int def) {
  return IntOr(InObject(Members(Child(TopList(), object1)), object2, name), def);
}

int DAT_DataClass::GetArray3Int(const char *array, int pos, const char *object, const char *name,
                                int def) {
  return IntOr(InObject(Element(array, pos, false), object, name), def);
}

bool DAT_DataClass::GetObject3String(const char *object1, const char *object2, const char *name,
                                     char *out, size_t size) {
  if (out == nullptr) return false;
  Value *v = InObject(Members(Child(TopList(), object1)), object2, name);
  if (v == nullptr) {
    MLOG_ERROR("ERROR:No such key:%s", name ? name : "");
    return false;
  }
  return StringOf(v, out, size);
}

bool DAT_DataClass::GetArray3String(const char *array, int pos, const char *object,
                                    const char *name, char *out, size_t size) {
  if (out == nullptr) return false;
  return StringOf(InObject(Element(array, pos, false), object, name), out, size);
}

// Three nested objects, then the member: the first two are opened here, the third by InObject.
int DAT_DataClass::GetObject4Int(const char *object1, const char *object2, const char *object3,
                                 const char *name, int def) {
  ZListClass *second = Members(Child(Members(Child(TopList(), object1)), object2));
  return IntOr(InObject(second, object3, name), def);
}

bool DAT_DataClass::GetObject4String(const char *object1, const char *object2, const char *object3,
                                     const char *name, char *out, size_t size) {
  if (out == nullptr) return false;
  ZListClass *second = Members(Child(Members(Child(TopList(), object1)), object2));
  Value *v = InObject(second, object3, name);
  if (v == nullptr) {
    MLOG_ERROR("ERROR:No such key:%s", name ? name : "");
    return false;
  }
  return StringOf(v, out, size);
}

bool DAT_DataClass::SetInt(const char *name, int number) {
  Value *v = Child(TopList(), name);
  if (v == nullptr) {
    MLOG_ERROR("search key error=%s", name ? name : "");
    return false;
  }
  return v->SetInt(number);
}

bool DAT_DataClass::SetString(const char *name, const char *text) {
  return StringTo(Child(TopList(), name), text);
}

bool DAT_DataClass::SetArrayInt(const char *array, int pos, const char *name, int number) {
  return IntTo(Child(Element(array, pos, true), name), number);
}

bool DAT_DataClass::SetObjectInt(const char *object, const char *name, int number) {
  return IntTo(InObject(TopList(), object, name), number);
}

bool DAT_DataClass::SetObjectString(const char *object, const char *name, const char *text) {
  return StringTo(InObject(TopList(), object, name), text);
}

bool DAT_DataClass::SetArrayString(const char *array, int pos, const char *name, const char *text) {
  // Tested before Element is called, so a null text never reaches the lookup meant for writing.
  if (text == nullptr) return false;
  return StringTo(Child(Element(array, pos, true), name), text);
}

bool DAT_DataClass::SetObject3Int(const char *object1, const char *object2, const char *name,
                                  int number) {
  return IntTo(InObject(Members(Child(TopList(), object1)), object2, name), number);
}

bool DAT_DataClass::SetArray3Int(const char *array, int pos, const char *object, const char *name,
                                 int number) {
  return IntTo(InObject(Element(array, pos, true), object, name), number);
}

bool DAT_DataClass::Set2ArrayInt(const char *array, int pos, const char *inner, int inner_pos,
                                 const char *name, int number) {
  // Both levels use the lookup for writing, unlike Get2ArrayInt, and the inner type is checked
  // before its elements are asked for.
  Value *in = Child(Element(array, pos, true), inner);
  if (in == nullptr || in->type != DAT_TYPE_ARRAY) return false;
  return IntTo(Child(in->SearchChildListInArrayUpTo(inner_pos), name), number);
}

bool DAT_DataClass::SetObject3String(const char *object1, const char *object2, const char *name,
                                     const char *text) {
  return StringTo(InObject(Members(Child(TopList(), object1)), object2, name), text);
}

bool DAT_DataClass::SetArray3String(const char *array, int pos, const char *object,
                                    const char *name, const char *text) {
  if (text == nullptr) return false;
  return StringTo(InObject(Element(array, pos, true), object, name), text);
}

bool DAT_DataClass::SetObject4Int(const char *object1, const char *object2, const char *object3,
                                  const char *name, int number) {
  ZListClass *second = Members(Child(Members(Child(TopList(), object1)), object2));
  return IntTo(InObject(second, object3, name), number);
}

bool DAT_DataClass::SetObject4String(const char *object1, const char *object2, const char *object3,
                                     const char *name, const char *text) {
  // Refused before the path is walked, so a null text is not logged as a missing key.
  if (text == nullptr) return false;
  ZListClass *second = Members(Child(Members(Child(TopList(), object1)), object2));
  Value *v = InObject(second, object3, name);
  if (v == nullptr) {
    MLOG_ERROR("ERROR:No such key:%s", name ? name : "");
    return false;
  }
  return v->SetString(text);
}

// Leaves the reading of the text to the value, whatever its type, where SetString takes only
// string members.
bool DAT_DataClass::SetValue(const char *name, const char *text) {
  Value *v = Child(TopList(), name);
  return v != nullptr && v->SetValue(text);
}

// Writes nothing to out when the member is missing, so the caller should fill it beforehand.
void DAT_DataClass::ToString(const char *name, char *out, size_t size) {
  if (out == nullptr || name == nullptr) return;
  if (Value *v = Child(TopList(), name)) v->ToString(out, size);
}
