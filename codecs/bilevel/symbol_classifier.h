// Symbol classification (the lossy half of JBIG2 symbol coding): components
// are grouped into classes of shapes that correlate closely once their
// centroids are aligned, and each page then shows its class's founding
// representative in place of the component.
#pragma once

#include <cstdint>
#include <string>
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
  uint64_t hash = 0;           // of the bitmap: finds an equal shape
  int64_t edges = 0;           // black-white transitions, white outside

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
double ClassMatchThreshold(double match_threshold, double match_weight, int32_t pixels, int32_t w,
                           int32_t h);

// Pixels that differ between a and b with b's top-left at (dx, dy) in a's
// frame (both read as white outside themselves).
int64_t CountDifferingPixels(const BiLevelBitmap& a, int32_t a_count, const BiLevelBitmap& b,
                             int32_t b_count, int32_t dx, int32_t dy);

// True when a and b, centroids aligned, share at least ⌈√(Na × Nb × threshold)⌉
// black pixels.
bool Match(const SymbolCandidate& a, const SymbolCandidate& b, double threshold);

class SymbolClassifier final : public RefCounted {
 public:
  // Each threshold is clamped to [0, 1]; NaN becomes 1.
  SymbolClassifier(double match_threshold, double match_weight);

  double MatchThreshold() const { return match_threshold_; }
  double MatchWeight() const { return match_weight_; }

  // Exact classification (set before the first Classify): every instance
  // shows exactly its own pixels. A component equal to a class's shape is
  // an instance of it; one that matches a class but differs founds a
  // tentative class, refined from the matching class that differs least,
  // placed where it differs least (centroid alignment ± 1 pixel). A second
  // copy of a tentative shape makes it an ordinary class. A component that
  // differs by more than `refine_limit` × its edge pixels founds an ordinary
  // class (refining it would cost more than a new symbol). A limit that is
  // not positive means lossy classification.
  void SetExact(double refine_limit) { refine_limit_ = refine_limit > 0 ? refine_limit : 0; }
  bool Exact() const { return refine_limit_ > 0; }
  // True for a tentative class nobody else uses: it is not a symbol of the
  // dictionary, and its one instance is coded as a refinement of `parent`
  // whose top-left lies at (dx, dy) in the instance.
  bool Refinement(int32_t index, int32_t* parent, int32_t* dx, int32_t* dy) const;
  int32_t ClassCount() const { return static_cast<int32_t>(classes_.size()); }
  // The classes that are symbols of the dictionary: all but the tentative
  // ones nobody else uses (see SetExact).
  int32_t SymbolCount() const { return ClassCount() - unshared_; }
  // The representative's size; false for an index out of range.
  bool ClassSize(int32_t index, int32_t* width, int32_t* height) const;
  // The representative's own bitmap (a new reference); none out of range.
  Ref<BiLevelBitmap> ClassBitmap(int32_t index) const;
  // The class's founding candidate; null out of range.
  const SymbolCandidate* Representative(int32_t index) const;

  // Releases every class; indices start again at 0.
  void Reset();
  // Appends one instance per component that could be prepared, in order.
  // False, with a reason in *error, when memory ran out: the instances made
  // so far stay, and every class is whole.
  bool Classify(const std::vector<Ref<ConnectedComponent>>& components,
                std::vector<SymbolInstance>* instances, std::string* error = nullptr);
  // The same for candidates prepared already (SymbolCandidate::Make of each
  // component, which needs no class and may run on any thread); takes them.
  bool ClassifyCandidates(std::vector<Ref<SymbolCandidate>> candidates,
                          std::vector<SymbolInstance>* instances, std::string* error = nullptr);
  // Where ClassifyCandidates leaves each list it took once classified (the
  // candidates its classes keep are shared), for a caller that frees them on
  // another thread; null, the default, frees them on the classifying one.
  void SetSpentCandidates(std::vector<std::vector<Ref<SymbolCandidate>>>* spent) { spent_ = spent; }

 private:
  ~SymbolClassifier() override = default;

  double match_threshold_;
  double match_weight_;
  double refine_limit_ = 0;
  std::vector<Ref<SymbolCandidate>> classes_;
  // Exact classification: every class by the hash of its bitmap, and per
  // class its refinement parent (-1 for an ordinary class).
  struct Tentative {
    int32_t parent = -1;
    int32_t dx = 0, dy = 0;
    bool promoted = false;
  };
  std::unordered_multimap<uint64_t, int32_t> exact_;
  std::vector<Tentative> tentative_;
  int32_t unshared_ = 0;  // tentative classes not promoted
  int32_t FindSame(uint64_t hash, const BiLevelBitmap& bitmap) const;
  // One component's instance (none when it cannot be prepared); throws
  // std::bad_alloc with the classes unchanged.
  void ClassifyOne(Ref<SymbolCandidate> c, std::vector<SymbolInstance>* instances);
  void AddTentativeClass(Ref<SymbolCandidate> c, int32_t parent, int32_t dx, int32_t dy,
                         uint64_t hash);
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
    const int32_t* below;  // the representative's, kept alive so too
  };
  // Representative size (w << 32 | h) → its classes by count, then index,
  // so a candidate visits only the counts that could reach a threshold.
  std::unordered_map<uint64_t, std::vector<ClassKey>> by_size_;
  std::vector<ClassKey> tried_;  // one size's classes worth a Match, reused
  std::vector<std::vector<Ref<SymbolCandidate>>>* spent_ = nullptr;
};

}  // namespace zendry
