// The list type of every manager: a singly linked list of ZNodeClass nodes behind a
// sentinel, with its own read-write lock taken by every operation (shared for reads,
// exclusive for changes).
#pragma once

#include <atomic>

#include "MIO_Pthread_Lock.h"
#include "ZNodeClass.h"

class ZListClass {
 public:
  using SearchIdFn = int (*)(ZNodeClass *node, long id);
  using SearchXYFn = int (*)(ZNodeClass *node, int x, int y);
  using ForeachFn = int (*)(ZListClass *list, ZNodeClass *node, int index, void *owner,
                            void *arg1, void *arg2);
  using FindContentFn = int (*)(void *sought, void *content);

  // Sentinel; the first element is its successor.
  ZNodeClass *head = nullptr;
  // Number of elements; may be read without the lock.
  std::atomic<int> count{0};
  // The object the list belongs to, handed to every Foreach callback.
  void *owner = nullptr;
  MIO_pthread_rwlock_t rwlock{};
  // Comparison used by FindNode: 0 when the sought value matches the content.
  FindContentFn CallbackFindContent = nullptr;

  // Creates the sentinel and the lock; false when either cannot be made.
  bool Init();
  // Frees the sentinel, the lock and the list itself; elements still linked are not
  // released, so callers Clear first.
  void Dispose();
  // Links a node that is in no list after the last element; answers it.
  ZNodeClass *AppendNode(ZNodeClass *node);
  // Unlinks the element at a 0-based position and answers it without disposing it.
  ZNodeClass *RemoveNode(int position);
  // Unlinks that node if it is in this list and answers it without disposing it.
  ZNodeClass *DeleteNode(ZNodeClass *node);
  // Unlinks and disposes every element.
  void Clear();
  ZNodeClass *SearchNode(int position);
  // The first node for which the test answers exactly 1.
  ZNodeClass *ForeachSearchID(SearchIdFn test, long id);
  ZNodeClass *ForeachSearchXY(SearchXYFn test, int x, int y);
  // The first node whose content CallbackFindContent reports equal to `sought`.
  ZNodeClass *FindNode(void *sought);
  // Calls the callback for every element in order; stops at the first negative answer.
  // The lock is held shared throughout: the callback must not change this list.
  void Foreach(void *arg1, void *arg2, ForeachFn callback);

 private:
  friend ZListClass *ZListClassCreate();
  friend ZListClass *ZListClassCreateSimple();
  ZListClass() = default;
  ~ZListClass() = default;
  ZNodeClass *UnlinkAfter(ZNodeClass *prev);
};

// A list with its operations set; not usable until its Init has run.
ZListClass *ZListClassCreate();
// A list ready for use (created and initialised), or null.
ZListClass *ZListClassCreateSimple();
