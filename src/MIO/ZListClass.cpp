// The locked linked list.
#include "ZListClass.h"

#include <new>

namespace {
// Keeps nodes in a chain that starts at a permanent sentinel, so adding or removing the first
// element needs no special case. Init must succeed before the list is used, since the operations
// start from the sentinel and its lock. Removal by position, by pointer or by Clear goes through
// UnlinkAfter, which keeps count in step with the chain, while the searches and Foreach walk it
// under the shared lock.
constexpr const char *kLockName = "ZListClass";
}  // namespace

ZListClass *ZListClassCreate() { return new (std::nothrow) ZListClass(); }

ZListClass *ZListClassCreateSimple() {
  ZListClass *list = ZListClassCreate();
  if (list != nullptr && !list->Init()) {
    // A plain delete is enough, because a failed Init leaves neither sentinel nor lock behind.
    delete list;
    return nullptr;
  }
  return list;
}

bool ZListClass::Init() {
  head = ZNodeClassCreate();
  if (head == nullptr) return false;
  if (MIO_pthread_lock_init(EN_LOCK_RW, &rwlock, nullptr, kLockName) != ACK_OK) {
    head->Dispose();
    head = nullptr;
    return false;
  }
  count = 0;
  return true;
}

void ZListClass::Dispose() {
  // A non-null head also tells that the lock exists, because Init clears head when the lock cannot
  // be made.
  if (head != nullptr) {
    head->Dispose();
    MIO_pthread_lock_destroy(EN_LOCK_RW, &rwlock, kLockName);
  }
  delete this;
}

// The caller holds the exclusive lock and has made sure that prev has a successor, which is
// dereferenced unchecked.
ZNodeClass *ZListClass::UnlinkAfter(ZNodeClass *prev) {
  ZNodeClass *node = prev->next;
  prev->next = node->next;
  node->next = nullptr;
  count.fetch_sub(1, std::memory_order_relaxed);
  return node;
}

ZNodeClass *ZListClass::AppendNode(ZNodeClass *node) {
  if (node == nullptr) return nullptr;
  MIO_LockGuard lock(rwlock, kLockName, EN_LOCK_W);
  ZNodeClass *last = head;
  while (last->next != nullptr) last = last->next;
  node->next = nullptr;
  last->next = node;
  count.fetch_add(1, std::memory_order_relaxed);
  return node;
}

ZNodeClass *ZListClass::RemoveNode(int position) {
  MIO_LockGuard lock(rwlock, kLockName, EN_LOCK_W);
  if (position < 0 || position >= count.load(std::memory_order_relaxed)) return nullptr;
  ZNodeClass *prev = head;
  // Position 2 takes two steps from the sentinel and stops at element 1, the predecessor
  // UnlinkAfter needs.
  for (int i = 0; i < position; ++i) prev = prev->next;
  return UnlinkAfter(prev);
}

ZNodeClass *ZListClass::DeleteNode(ZNodeClass *node) {
  if (node == nullptr) return nullptr;
  MIO_LockGuard lock(rwlock, kLockName, EN_LOCK_W);
  for (ZNodeClass *prev = head; prev->next != nullptr; prev = prev->next) {
    // Only addresses are compared, so a node that is not in this list is never dereferenced.
    if (prev->next == node) return UnlinkAfter(prev);
  }
  return nullptr;
}

void ZListClass::Clear() {
  MIO_LockGuard lock(rwlock, kLockName, EN_LOCK_W);
  while (head->next != nullptr) UnlinkAfter(head)->Dispose();
}

// The lock ends with the call, so the caller must see to it that no other thread disposes the node
// while it is in use.
ZNodeClass *ZListClass::SearchNode(int position) {
  MIO_LockGuard lock(rwlock, kLockName, EN_LOCK_R);
  if (position < 0 || position >= count.load(std::memory_order_relaxed)) return nullptr;
  ZNodeClass *node = head->next;
  for (int i = 0; i < position; ++i) node = node->next;
  return node;
}

ZNodeClass *ZListClass::ForeachSearchID(SearchIdFn test, long id) {
  if (test == nullptr) return nullptr;
  MIO_LockGuard lock(rwlock, kLockName, EN_LOCK_R);
  for (ZNodeClass *node = head->next; node != nullptr; node = node->next) {
    if (test(node, id) == 1) return node;
  }
  return nullptr;
}

ZNodeClass *ZListClass::ForeachSearchXY(SearchXYFn test, int x, int y) {
  if (test == nullptr) return nullptr;
  MIO_LockGuard lock(rwlock, kLockName, EN_LOCK_R);
  for (ZNodeClass *node = head->next; node != nullptr; node = node->next) {
    if (test(node, x, y) == 1) return node;
  }
  return nullptr;
}

ZNodeClass *ZListClass::FindNode(void *sought) {
  if (sought == nullptr || CallbackFindContent == nullptr) return nullptr;
  MIO_LockGuard lock(rwlock, kLockName, EN_LOCK_R);
  for (ZNodeClass *node = head->next; node != nullptr; node = node->next) {
    // Here 0 means a match, whereas the ID and XY searches take 1.
    if (CallbackFindContent(sought, node->content) == 0) return node;
  }
  return nullptr;
}

void ZListClass::Foreach(void *arg1, void *arg2, ForeachFn callback) {
  if (callback == nullptr) return;
  MIO_LockGuard lock(rwlock, kLockName, EN_LOCK_R);
  int index = 0;
  for (ZNodeClass *node = head->next; node != nullptr; node = node->next, ++index) {
    if (callback(this, node, index, owner, arg1, arg2) < 0) break;
  }
}
