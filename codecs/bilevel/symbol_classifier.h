// Symbol classification (the lossy half of JBIG2 symbol coding): components
// are grouped into classes of shapes that correlate closely once their
// centroids are aligned, and each page then shows its class's founding
// representative in place of the component.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "codecs/bilevel/bilevel_bitmap.h"
#include "codecs/bilevel/connected_components.h"
#include "common/ref_counted.h"

namespace zendry {

// A component prepared for matching: its bitmap with a white margin and the
// statistics Match reads, computed once.
class SymbolCandidate final : public RefCounted {
 public:
  static constexpr int32_t kMargin = 6;

  // None when the padded bitmap or the statistics cannot be made, or the
  // component has no black pixel.
  static Ref<SymbolCandidate> Make(const ConnectedComponent& component);

  int32_t Width() const { return x1 - x0 + 1; }
  int32_t Height() const { return y1 - y0 + 1; }

  Ref<BiLevelBitmap> bitmap;  // the component's own pixels
  Ref<BiLevelBitmap> padded;  // bitmap with kMargin white pixels on every side
  int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  double cx = 0, cy = 0;       // centroid in padded coordinates
  std::vector<int32_t> below;  // per padded row: black pixels strictly below it
  int32_t count = 0;           // black pixels

 private:
  SymbolCandidate() = default;
  ~SymbolCandidate() override = default;
};

// One placed symbol: the representative of `class_index` goes at (x, y).
struct SymbolInstance {
  int32_t class_index = 0;
  int32_t x = 0, y = 0;
  Ref<BiLevelBitmap> bitmap;  // the component's own pixels
  int32_t x0 = 0, y0 = 0;     // the component's own top-left
};

// The threshold a class of w × h with `pixels` black pixels asks of a match.
double ClassMatchThreshold(double t1, double t2, int32_t pixels, int32_t w, int32_t h);

// True when a and b, centroids aligned, share at least ⌈√(Na × Nb × threshold)⌉
// black pixels.
bool Match(const SymbolCandidate& a, const SymbolCandidate& b, double threshold);

class SymbolClassifier final : public RefCounted {
 public:
  // Each threshold is clamped to [0, 1]; NaN becomes 1.
  SymbolClassifier(double t1, double t2);

  double T1() const { return t1_; }
  double T2() const { return t2_; }
  int32_t ClassCount() const { return static_cast<int32_t>(classes_.size()); }
  // The representative's size; false for an index out of range.
  bool ClassSize(int32_t index, int32_t* width, int32_t* height) const;
  // The representative's own bitmap (a new reference); none out of range.
  Ref<BiLevelBitmap> ClassBitmap(int32_t index) const;
  // The class's founding candidate; null out of range.
  const SymbolCandidate* Representative(int32_t index) const;

  // Releases every class; indices start again at 0.
  void Reset();
  // Appends one instance per component that could be prepared, in order;
  // false when memory ran out (the instances made so far stay).
  bool Classify(const std::vector<Ref<ConnectedComponent>>& components,
                std::vector<SymbolInstance>* instances);

 private:
  ~SymbolClassifier() override = default;

  double t1_;
  double t2_;
  std::vector<Ref<SymbolCandidate>> classes_;
  // What the search reads of a class without touching its bitmaps.
  // The padded bitmap's geometry is copied in, so that a search reads the
  // key array and the rows it compares and nothing else.
  struct ClassKey {
    int32_t index;
    int32_t count;     // the representative's black pixels
    double threshold;  // ClassMatchThreshold of the representative
    double cx, cy;
    const uint8_t* data;  // the padded bitmap, kept alive by classes_
    int32_t stride, width, height;
  };
  // Representative size (w << 32 | h) → its classes by count, then index,
  // so a candidate visits only the counts that could reach a threshold.
  std::unordered_map<uint64_t, std::vector<ClassKey>> by_size_;
  std::vector<ClassKey> tried_;  // one size's classes worth a Match, reused
};

}  // namespace zendry
