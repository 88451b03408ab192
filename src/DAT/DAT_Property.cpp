// Typed values of data objects.
#include "DAT_Property.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "MIO_Log.h"
#include "MIO_Malloc.h"

namespace {

// Description keys that are missing count as 0; read quietly, since most are optional.
int DescriptionInt(const MIO_JSON *description, const char *key) {
  const MIO_JSON *item = cJSON_GetObjectItem(description, key);
  // A number written as text, such as "5", is not converted and counts as 0 too.
  return cJSON_IsNumber(item) ? item->valueint : 0;
}

bool SetKey(DAT_ValueClass &v, const char *name) {
  // An overlong name is refused rather than cut: searches compare whole keys, so a cut one would
  // never match its full name.
  if (name == nullptr || std::strlen(name) > DAT_KEY_MAX) return false;
  std::snprintf(v.key, sizeof v.key, "%s", name);
  return true;
}

// Has the void pointer form that list nodes take as release callback, so clearing a list disposes
// its values.
void DisposeValue(void *value) { static_cast<DAT_ValueClass *>(value)->Dispose(); }

// Values have no lock of their own (their owner serialises access): walk without the
// list's lock.
ZListClass *ElementAt(const ZListClass *elements, int position) {
  // The head node carries no content; position 0 is the node after it. Past the end the result is
  // none, but a negative position would give the first element, so callers check the range
  // beforehand.
  ZNodeClass *node = elements->head->next;
  for (int i = 0; node != nullptr && i < position; ++i) node = node->next;
  return node ? static_cast<ZListClass *>(node->content) : nullptr;
}

}  // namespace

DAT_ValueClass *DAT_ValueClassCreate() { return new (std::nothrow) DAT_ValueClass(); }

bool DAT_ValueClass::InitInt(const char *name, int def, int max_value, int min_value) {
  if (!SetKey(*this, name)) return false;
  type = DAT_TYPE_INT;
  max = max_value;
  min = min_value;
  length = 4;
  // Both limits are inclusive. With min 0 and max 100, a default of 200 becomes 0. A description
  // without min and max has both at 0, so the value can then only be 0.
  value = (def <= max && def >= min) ? def : 0;
  return true;
}

bool DAT_ValueClass::InitString(const char *name, const char *def, int max_length) {
  if (!SetKey(*this, name) || max_length < 0) return false;
  type = DAT_TYPE_STRING;
  length = max_length;
  string = static_cast<char *>(MIO_Malloc(static_cast<size_t>(length) + 1));
  if (string == nullptr) return false;
  // Terminated before the default is checked, so a refused default still leaves valid empty text.
  // With length 4, "abcde" returns false but keeps the buffer, which is how the creating function
  // tells this case from a real failure.
  string[0] = '\0';
  // A default that does not fit leaves the text empty.
  if (def != nullptr && std::strlen(def) > static_cast<size_t>(length)) return false;
  if (def != nullptr) std::memcpy(string, def, std::strlen(def) + 1);
  return true;
}

bool DAT_ValueClass::InitObject(const char *name, const MIO_JSON *description) {
  if (description == nullptr || !SetKey(*this, name)) return false;
  type = DAT_TYPE_OBJECT;
  // Recursive: the child list is built by the same function as the top level, so nested objects in
  // the description become nested value lists.
  childlist = DAT_CreateValueList(description);
  return childlist != nullptr;
}

bool DAT_ValueClass::InitArray(const char *name, const MIO_JSON *member) {
  if (member == nullptr || !SetKey(*this, name)) return false;
  type = DAT_TYPE_ARRAY;
  maxNum = DescriptionInt(member, "maxNum");
  if (maxNum <= 0) {
    MLOG_ERROR("CreateArray Error maxNum (maxNum = %d)", maxNum);
    return false;
  }
  const MIO_JSON *param = cJSON_GetObjectItem(member, "param");
  if (param == nullptr) {
    MLOG_ERROR("ERROR:MIO_JSON_GetObjectItem(param) == NULL");
    return false;
  }
  childArray = ZListClassCreateSimple();
  // The array starts with no elements and keeps its own copy of the element description, because
  // elements are created later, when the caller's tree may be gone.
  arrayNodeParam = MIO_JSON_Copy(param);
  return childArray != nullptr && arrayNodeParam != nullptr;
}

bool DAT_ValueClass::InitAny(const char *name, const MIO_JSON *def) {
  if (!SetKey(*this, name)) return false;
  type = DAT_TYPE_ANY;
  // The rest value ignores any default and starts as an empty object, since members are added to
  // it by key. Other free content without a default holds JSON null, so json is set after every
  // successful init.
  if (IsRest())
    json = MIO_JSON_CreateObject();
  else
    json = def != nullptr ? MIO_JSON_Copy(def) : cJSON_CreateNull();
  return json != nullptr;
}

bool DAT_ValueClass::IsRest() const {
  return type == DAT_TYPE_ANY && std::strcmp(key, DAT_REST_KEY) == 0;
}

bool DAT_ValueClass::KeepJson(const MIO_JSON *given) {
  if (type != DAT_TYPE_ANY || json == nullptr || given == nullptr) return false;
  // Copied before anything is released, so running out of memory leaves the old content in place.
  MIO_JSON *copy = MIO_JSON_Copy(given);
  if (copy == nullptr) return false;
  if (!IsRest()) {
    MIO_JSON_Delete(json);
    json = copy;
    return true;
  }
  // Keys are kept exactly as given: "Mode" and "mode" are two members.
  const char *name = given->string;
  // Given "a":2, a rest object {"a":1} becomes {"a":2}, while "A":3 is added beside it. On success
  // the tree owns the copy; otherwise it is still ours to delete.
  const bool kept =
      name != nullptr && (cJSON_GetObjectItemCaseSensitive(json, name) != nullptr
                              ? cJSON_ReplaceItemInObjectCaseSensitive(json, name, copy)
                              : cJSON_AddItemToObject(json, name, copy));
  if (!kept) MIO_JSON_Delete(copy);
  return kept;
}

bool DAT_ValueClass::GetString(char *out, size_t size) const {
  if (string == nullptr || out == nullptr) return false;
  const size_t n = std::strlen(string);
  // The size must cover the terminator: "abc" needs 4 bytes. A smaller buffer is left untouched,
  // not filled with cut text.
  if (n + 1 > size) return false;
  std::memcpy(out, string, n + 1);
  return true;
}

bool DAT_ValueClass::SetInt(int number) {
  if (type != DAT_TYPE_INT || number > max || number < min) return false;
  value = number;
  return true;
}

bool DAT_ValueClass::SetString(const char *text) {
  if (type != DAT_TYPE_STRING || string == nullptr || text == nullptr) return false;
  const size_t n = std::strlen(text);
  // Length counts bytes without the terminator; the buffer was allocated one byte larger, so text
  // of exactly that length fits.
  if (n > static_cast<size_t>(length)) return false;
  std::memcpy(string, text, n + 1);
  return true;
}

bool DAT_ValueClass::SetValue(const char *text) {
  if (text == nullptr) return false;
  if (type == DAT_TYPE_STRING) return SetString(text);
  if (type != DAT_TYPE_INT) return false;
  // strtoll sets errno only on failure, so a stale ERANGE would otherwise refuse a good number.
  errno = 0;
  const long long n = std::strtoll(text, nullptr, 10);
  // Checked before narrowing: 3000000000 fits a long long but would change value as an int. The
  // leaf's own limits are applied afterwards by SetInt.
  if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return false;
  return SetInt(static_cast<int>(n));
}

// Unlike GetString, this cuts text to fit: "hello" with size 4 gives "hel". Types other than
// integer and string leave the buffer as it was, so the caller should initialise it.
void DAT_ValueClass::ToString(char *out, size_t size) const {
  if (out == nullptr || size == 0) return;
  if (type == DAT_TYPE_INT)
    std::snprintf(out, size, "%d", value);
  else if (type == DAT_TYPE_STRING && string != nullptr)
    std::snprintf(out, size, "%s", string);
}

void DAT_ValueClass::PrintDAT_Value() const {
  switch (type) {
    case DAT_TYPE_INT:
      MLOG_INFO("key=%s type=%d min=%d max=%d value=%d", key, type, min, max, value);
      break;
    case DAT_TYPE_STRING:
      MLOG_INFO("key=%s type=%d length=%d value=%s", key, type, length, string ? string : "");
      break;
    case DAT_TYPE_ARRAY:
      MLOG_INFO("key=%s type=%d maxNum=%d elements=%d", key, type, maxNum, ElementCount());
      break;
    default:
      MLOG_INFO("key=%s type=%d", key, type);
  }
}

// Also called on values whose init stopped halfway, so it must cope with members that were never
// filled. The value deletes itself; no pointer to it may be used afterwards.
void DAT_ValueClass::Dispose() {
  MIO_Free(string);
  if (childlist != nullptr) DAT_DisposeValueList(childlist);
  if (childArray != nullptr) {
    childArray->Clear();
    childArray->Dispose();
  }
  MIO_JSON_Delete(arrayNodeParam);
  MIO_JSON_Delete(json);
  delete this;
}

// Each call gives a fresh list with every value at its default. It is not yet part of the array
// and belongs to the caller until it is added.
ZListClass *DAT_ValueClass::DAT_CreateObjectInArray() const {
  return arrayNodeParam ? DAT_CreateValueList(arrayNodeParam) : nullptr;
}

void DAT_ValueClass::AddZListToChildArrray(ZListClass *element) {
  if (childArray == nullptr || element == nullptr) return;
  // The node releases its element through this callback, so clearing the array frees the nested
  // values as well.
  ZNodeClass *node = ZNodeClassCreateSimple(element, DAT_DisposeValueList);
  if (node == nullptr) {
    DAT_DisposeValueList(element);
    return;
  }
  childArray->AppendNode(node);
}

ZListClass *DAT_ValueClass::SearchChildListInArray(int position) {
  if (type != DAT_TYPE_ARRAY || childArray == nullptr || position < 0 || position >= maxNum)
    return nullptr;
  // Adds one element at most, whatever the position: with 2 elements and maxNum 8, position 5
  // returns a new element stored at index 2.
  if (position >= childArray->count) {
    ZListClass *element = DAT_CreateObjectInArray();
    if (element == nullptr) return nullptr;
    AddZListToChildArrray(element);
    return element;
  }
  return ElementAt(childArray, position);
}

ZListClass *DAT_ValueClass::SearchChildListInArrayUpTo(int position) {
  if (type != DAT_TYPE_ARRAY || childArray == nullptr || position < 0 || position >= maxNum)
    return nullptr;
  // Fills the gap so that the index is exact: with 2 elements, position 5 adds four and leaves 6.
  // If building an element fails partway, those already added stay.
  while (childArray->count <= position) {
    ZListClass *element = DAT_CreateObjectInArray();
    if (element == nullptr) return nullptr;
    AddZListToChildArrray(element);
  }
  return ElementAt(childArray, position);
}

// Looks at this one level only, without entering objects or arrays. Case matters, and the first of
// several equal keys wins.
DAT_ValueClass *DAT_ValueClass::SearchChildList(ZListClass *list, const char *name) {
  if (list == nullptr || name == nullptr) return nullptr;
  for (ZNodeClass *node = list->head->next; node != nullptr; node = node->next) {
    auto *v = static_cast<DAT_ValueClass *>(node->content);
    if (std::strcmp(v->key, name) == 0) return v;
  }
  return nullptr;
}

// Searches depth first in list order, testing an array's own name before its elements. Only
// existing elements are entered, so an array nested in an empty array is not found. Objects are
// searched but never returned.
DAT_ValueClass *DAT_ValueClass::SearchChildListArray(ZListClass *list, const char *name) {
  if (list == nullptr || name == nullptr) return nullptr;
  for (ZNodeClass *node = list->head->next; node != nullptr; node = node->next) {
    auto *v = static_cast<DAT_ValueClass *>(node->content);
    if (v->type == DAT_TYPE_ARRAY) {
      if (std::strcmp(v->key, name) == 0) return v;
      if (v->childArray == nullptr) continue;
      for (ZNodeClass *e = v->childArray->head->next; e != nullptr; e = e->next) {
        if (DAT_ValueClass *hit = SearchChildListArray(static_cast<ZListClass *>(e->content), name))
          return hit;
      }
    } else if (v->type == DAT_TYPE_OBJECT) {
      if (DAT_ValueClass *hit = SearchChildListArray(v->childlist, name)) return hit;
    }
  }
  return nullptr;
}

DAT_ValueClass *DAT_CreateValueFromMember(const char *name, const MIO_JSON *description) {
  if (name == nullptr || !cJSON_IsObject(description)) return nullptr;
  const int type = DescriptionInt(description, "type");
  if (type != DAT_TYPE_INT && type != DAT_TYPE_STRING && type != DAT_TYPE_OBJECT &&
      type != DAT_TYPE_ARRAY && type != DAT_TYPE_ANY)
    return nullptr;
  DAT_ValueClass *v = DAT_ValueClassCreate();
  if (v == nullptr) return nullptr;
  bool ok = false;
  switch (type) {
    case DAT_TYPE_INT:
      ok = v->InitInt(name, DescriptionInt(description, "default"),
                      DescriptionInt(description, "max"), DescriptionInt(description, "min"));
      break;
    case DAT_TYPE_STRING: {
      const MIO_JSON *def = cJSON_GetObjectItem(description, "default");
      ok = v->InitString(name, cJSON_IsString(def) ? def->valuestring : nullptr,
                         DescriptionInt(description, "length"));
      // A default that does not fit still gives a usable, empty string.
      if (!ok && v->string != nullptr) {
        MLOG_ERROR("ERROR:default of %s is longer than its length", name);
        ok = true;
      }
      break;
    }
    case DAT_TYPE_OBJECT:
      ok = v->InitObject(name, cJSON_GetObjectItem(description, "param"));
      break;
    case DAT_TYPE_ARRAY:
      ok = v->InitArray(name, description);
      break;
    case DAT_TYPE_ANY:
      ok = v->InitAny(name, cJSON_GetObjectItem(description, "default"));
      break;
  }
  // Dispose also releases whatever the failed init had already allocated.
  if (!ok) {
    MLOG_ERROR("ERROR:property %s not created", name);
    v->Dispose();
    return nullptr;
  }
  return v;
}

// Without a description the result is an empty list; none is returned only when the list itself
// cannot be created.
ZListClass *DAT_CreateValueList(const MIO_JSON *description) {
  ZListClass *list = ZListClassCreateSimple();
  if (list == nullptr || description == nullptr) return list;
  for (const MIO_JSON *member = description->child; member != nullptr; member = member->next) {
    DAT_ValueClass *v = DAT_CreateValueFromMember(member->string, member);
    // An unusable member is dropped and the others still load, so list positions need not match
    // positions in the description.
    if (v == nullptr) continue;
    ZNodeClass *node = ZNodeClassCreateSimple(v, DisposeValue);
    if (node == nullptr) {
      // No node owns the value yet, so it has to be released here.
      v->Dispose();
      continue;
    }
    list->AppendNode(node);
  }
  return list;
}

// Takes a void pointer so that it can serve as the release callback of array element nodes.
void DAT_DisposeValueList(void *list) {
  auto *l = static_cast<ZListClass *>(list);
  if (l == nullptr) return;
  l->Clear();
  l->Dispose();
}
