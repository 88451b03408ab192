// List nodes.
#include "ZNodeClass.h"

#include <new>

#include "MIO_Malloc.h"

// Releases the content through its callback when both are set, then deletes the node itself, so a
// node must come from new and must not be touched after Dispose.
void ZNodeClass::Dispose() {
  if (CallbackDisposeContent != nullptr && content != nullptr) CallbackDisposeContent(content);
  content = nullptr;
  delete this;
}

ZNodeClass *ZNodeClassCreate() { return new (std::nothrow) ZNodeClass(); }

ZNodeClass *ZNodeClassCreateSimple(void *content, void (*dispose)(void *)) {
  ZNodeClass *node = ZNodeClassCreate();
  if (node == nullptr) return nullptr;
  node->Init();
  node->content = content;
  node->CallbackDisposeContent = dispose;
  return node;
}

void ZNodeNodeContentCommonDispose(void *content) { MIO_Free(content); }
