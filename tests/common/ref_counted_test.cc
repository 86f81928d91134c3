/*
 * Follows the reference count of one object through copies, moves, sharing and detaching, and
 * checks that its destructor runs once, at the last release.
 */
#include "common/ref_counted.h"

#include <gtest/gtest.h>

namespace zendry {
namespace {

// Adds to an int owned by the test when destroyed, so deletion can be seen after the object is
// gone. The private destructor keeps a test from deleting it directly or putting it on the stack.
class Probe : public RefCounted {
 public:
  explicit Probe(int* deleted) : deleted_(deleted) {}

 private:
  ~Probe() override { ++*deleted_; }
  int* deleted_;
};

TEST(RefTest, CountStartsAtOneAndTheLastReleaseDeletes) {
  int deleted = 0;
  Ref<Probe> a = MakeRef<Probe>(&deleted);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->RefCountForTesting(), 1);
  {
    Ref<Probe> b = a;  // copy adds
    EXPECT_EQ(a->RefCountForTesting(), 2);
    Ref<Probe> c = std::move(b);  // move transfers
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCountForTesting(), 2);
  }
  EXPECT_EQ(a->RefCountForTesting(), 1);
  Ref<Probe> shared = Ref<Probe>::Share(a.get());
  EXPECT_EQ(a->RefCountForTesting(), 2);
  a.reset();
  EXPECT_EQ(deleted, 0);
  shared = nullptr;
  EXPECT_EQ(deleted, 1);
}

TEST(RefTest, DetachHandsTheReferenceToTheCaller) {
  int deleted = 0;
  Ref<Probe> a = MakeRef<Probe>(&deleted);
  Probe* raw = a.Detach();
  EXPECT_FALSE(a);
  EXPECT_EQ(deleted, 0);
  // Adopt takes over the count that Detach left in place, so one reset is enough to delete.
  Ref<Probe> again = Ref<Probe>::Adopt(raw);
  again.reset();
  EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace zendry
