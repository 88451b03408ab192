// One element of a ZListClass: an untyped content pointer and how to release it.
#pragma once

class ZNodeClass {
 public:
  void *content = nullptr;
  ZNodeClass *next = nullptr;
  // How the content is released; none leaves the content to its owner.
  void (*CallbackDisposeContent)(void *content) = nullptr;

  void Init() {}
  // Releases the content through CallbackDisposeContent when that is set, then frees the
  // node. Owners with their own release rules override it.
  virtual void Dispose();

 protected:
  virtual ~ZNodeClass() = default;
};

// A node with no content.
ZNodeClass *ZNodeClassCreate();
// A node holding `content`, released by `dispose` (may be none) when the node goes.
ZNodeClass *ZNodeClassCreateSimple(void *content, void (*dispose)(void *));
// The release routine for content from MIO_Malloc.
void ZNodeNodeContentCommonDispose(void *content);
