// Two images alike in every field and every byte, row padding included.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "common/page_image.h"

namespace zendry::test {

inline void ExpectSameImage(const PageImage* want, const PageImage* got) {
  ASSERT_EQ(!want, !got);
  if (!want) return;
  ASSERT_EQ(got->Kind(), want->Kind());
  ASSERT_EQ(got->Width(), want->Width());
  ASSERT_EQ(got->Height(), want->Height());
  ASSERT_EQ(got->Stride(), want->Stride());
  ASSERT_EQ(got->Flags(), want->Flags());
  EXPECT_EQ(std::memcmp(got->Pixels(), want->Pixels(), size_t(want->Stride()) * want->Height()), 0);
}

}  // namespace zendry::test
