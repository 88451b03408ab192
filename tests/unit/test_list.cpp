// Lists: positions, searches, the walk and its early stop, ownership of nodes and content.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MIO_Malloc.h"
#include "ZListClass.h"

namespace {

// Clear must come first: Dispose leaves the nodes alone, so disposing of a filled list would leak
// them and their content.
struct ListDeleter {
  void operator()(ZListClass *list) const {
    list->Clear();
    list->Dispose();
  }
};
using ListPtr = std::unique_ptr<ZListClass, ListDeleter>;

// A list holding the given values, each in a MIO_Malloc'd int owned by its node.
ListPtr MakeList(std::initializer_list<int> values) {
  ListPtr list(ZListClassCreateSimple());
  for (int v : values) {
    // The allocation has to come from MIO_Malloc, because the node releases it through
    // ZNodeNodeContentCommonDispose.
    auto *p = static_cast<int *>(MIO_Malloc(sizeof(int)));
    *p = v;
    list->AppendNode(ZNodeClassCreateSimple(p, ZNodeNodeContentCommonDispose));
  }
  return list;
}

// -1 stands for "no node", so lists read through this helper should not hold -1 themselves.
int ValueAt(ZListClass &list, int position) {
  ZNodeClass *node = list.SearchNode(position);
  return node ? *static_cast<int *>(node->content) : -1;
}

TEST(List, PositionsAreCheckedBeforeWalking) {
  ListPtr list = MakeList({10, 20, 30});
  EXPECT_EQ(list->count, 3);
  EXPECT_EQ(ValueAt(*list, 0), 10);
  EXPECT_EQ(ValueAt(*list, 2), 30);
  EXPECT_EQ(list->SearchNode(3), nullptr);
  EXPECT_EQ(list->SearchNode(-1), nullptr);
  EXPECT_EQ(list->RemoveNode(3), nullptr);
  EXPECT_EQ(list->RemoveNode(-1), nullptr);

  // RemoveNode unlinks the node and hands it to the caller, who must dispose of it. The 30 behind
  // it moves from position 2 to 1.
  ZNodeClass *middle = list->RemoveNode(1);
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(*static_cast<int *>(middle->content), 20);
  EXPECT_EQ(middle->next, nullptr);
  middle->Dispose();
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(ValueAt(*list, 1), 30);
}

TEST(List, ForeachWalksInOrderAndStopsOnNegative) {
  struct Seen {
    std::vector<int> values;
    std::vector<int> indexes;
    // No index is negative, so the default lets the walk run to the end.
    int stop_at = -1;
  };
  auto record = [](ZListClass *, ZNodeClass *node, int index, void *owner, void *arg1,
                   void *arg2) -> int {
    auto *seen = static_cast<Seen *>(arg1);
    // The walk passes the list's own `owner` as well as both arguments; the test gives the same
    // pointer as arg2 so that the two can be compared.
    EXPECT_EQ(owner, arg2);
    seen->values.push_back(*static_cast<int *>(node->content));
    seen->indexes.push_back(index);
    return index == seen->stop_at ? -1 : 0;
  };

  ListPtr empty = MakeList({});
  Seen none;
  empty->Foreach(&none, nullptr, record);
  EXPECT_TRUE(none.values.empty());

  ListPtr list = MakeList({1, 2, 3, 4});
  int owner_tag = 0;
  list->owner = &owner_tag;
  Seen all;
  list->Foreach(&all, &owner_tag, record);
  EXPECT_EQ(all.values, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(all.indexes, (std::vector<int>{0, 1, 2, 3}));

  Seen two;
  // The callback records before it answers -1, so the node at index 1 is still seen and the result
  // is {1, 2}, not {1}.
  two.stop_at = 1;
  list->Foreach(&two, &owner_tag, record);
  EXPECT_EQ(two.values, (std::vector<int>{1, 2}));
}

TEST(List, SearchesMatchOnlyTheExactAnswer) {
  ListPtr list = MakeList({5, 7, 9});
  // A test answering 2 is not a match: only exactly 1 is.
  auto by_id = [](ZNodeClass *node, long id) -> int {
    const int v = *static_cast<int *>(node->content);
    return v == id ? 1 : (v == 5 ? 2 : 0);
  };
  // Searching for 9, the test answers 2 for the 5, 0 for the 7 and 1 for the 9. Taking any nonzero
  // answer as a match would return the first node.
  EXPECT_EQ(list->ForeachSearchID(by_id, 9), list->SearchNode(2));
  EXPECT_EQ(list->ForeachSearchID(by_id, 4), nullptr);

  auto between = [](ZNodeClass *node, int x, int y) -> int {
    const int v = *static_cast<int *>(node->content);
    return v > x && v < y ? 1 : 0;
  };
  // Both 7 and 9 lie between 6 and 10; the first match in list order is returned.
  EXPECT_EQ(list->ForeachSearchXY(between, 6, 10), list->SearchNode(1));

  int sought = 7;
  EXPECT_EQ(list->FindNode(&sought), nullptr);  // no comparison set
  // This comparison follows the opposite convention to the search tests above: 0 means equal.
  list->CallbackFindContent = [](void *a, void *content) -> int {
    return *static_cast<int *>(a) == *static_cast<int *>(content) ? 0 : 1;
  };
  EXPECT_EQ(list->FindNode(&sought), list->SearchNode(1));
  // The comparison would dereference the null, so FindNode has to refuse it before calling.
  EXPECT_EQ(list->FindNode(nullptr), nullptr);
}

TEST(List, DeleteNodeOfAnotherListChangesNeither) {
  ListPtr a = MakeList({1, 2});
  ListPtr b = MakeList({3});
  ZNodeClass *foreign = b->SearchNode(0);
  // The node stays linked in b, which still releases it at the end of the test.
  EXPECT_EQ(a->DeleteNode(foreign), nullptr);
  EXPECT_EQ(a->DeleteNode(nullptr), nullptr);
  EXPECT_EQ(a->count, 2);
  EXPECT_EQ(b->count, 1);
  EXPECT_EQ(ValueAt(*b, 0), 3);

  ZNodeClass *own = a->SearchNode(1);
  // DeleteNode, despite its name, only unlinks: the node comes back alive and the test disposes of
  // it.
  EXPECT_EQ(a->DeleteNode(own), own);
  EXPECT_EQ(a->count, 1);
  own->Dispose();
}

TEST(List, ClearReleasesContentOnlyThroughTheNodesRoutine) {
  int kept[2] = {1, 2};  // owned by the test: nodes without a release routine
  ListPtr list(ZListClassCreateSimple());
  list->AppendNode(ZNodeClassCreateSimple(&kept[0], nullptr));
  list->AppendNode(ZNodeClassCreateSimple(&kept[1], nullptr));
  auto *owned = static_cast<int *>(MIO_Malloc(sizeof(int)));
  list->AppendNode(ZNodeClassCreateSimple(owned, ZNodeNodeContentCommonDispose));
  list->Clear();  // the sanitizer build reports a leak or a bad free here
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->SearchNode(0), nullptr);
  // The list is gone from the array's point of view: elements on the stack keep their values.
  EXPECT_EQ(kept[1], 2);
}

TEST(List, DisposeLeavesElementsToTheirOwner) {
  ZListClass *list = ZListClassCreateSimple();
  int value = 42;
  // AppendNode returns the node it linked, which keeps it reachable after the list is gone.
  ZNodeClass *node = list->AppendNode(ZNodeClassCreateSimple(&value, nullptr));
  list->Dispose();
  // The node survived the list.
  EXPECT_EQ(*static_cast<int *>(node->content), 42);
  // With no release routine set, this frees the node but not `value`, which lives on the stack.
  node->Dispose();
}

TEST(List, ConcurrentAppendsAndReadsKeepTheCount) {
  ListPtr list = MakeList({});
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        list->AppendNode(ZNodeClassCreateSimple(nullptr, nullptr));
        // Other threads may append between reading the count and searching, so the position may no
        // longer be the last. Nothing is removed meanwhile, so it stays in range; the result is
        // ignored because only concurrent access matters here.
        list->SearchNode(list->count - 1);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(list->count, kThreads * kPerThread);
  // Counts the nodes by following the links. A lost link would show here even if `count` had
  // reached 2000.
  int walked = 0;
  list->Foreach(&walked, nullptr,
                [](ZListClass *, ZNodeClass *, int, void *, void *n, void *) -> int {
                  ++*static_cast<int *>(n);
                  return 0;
                });
  EXPECT_EQ(walked, kThreads * kPerThread);
}

}  // namespace
