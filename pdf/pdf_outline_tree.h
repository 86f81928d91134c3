// The outline tree the writer walks at Close to write the PDF outline. The
// application's DocumentOutline implements it; moves return whether they
// succeeded and leave the cursor in place when they fail.
#pragma once

#include <cstdint>
#include <string>

#include "common/ref_counted.h"

namespace zendry {

class OutlineTree : public RefCounted {
 public:
  virtual void MoveToRoot() = 0;
  virtual bool MoveToParent() = 0;
  virtual bool MoveToFirstChild() = 0;
  virtual bool MoveToPrevSibling() = 0;
  virtual bool MoveToNextSibling() = 0;
  virtual bool MoveToLastSibling() = 0;
  virtual int32_t ChildCount() const = 0;
  virtual std::u16string Title() const = 0;
  // Zero-based page index of the cursor's entry; −1 when there is none.
  virtual int32_t PageIndex() const = 0;
  virtual int32_t GetObjectNumber() const = 0;
  virtual void SetObjectNumber(int32_t number) = 0;
  // All nodes below the cursor node; leaves the cursor where it was.
  virtual int32_t DescendantCount() = 0;
};

}  // namespace zendry
