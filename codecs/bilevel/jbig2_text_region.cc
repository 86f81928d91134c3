// Records are kept in decreasing height, so each line's band is the rows of
// the tallest symbol that started it and shorter symbols (dots, commas)
// join the line they sit in. Lines nested in another line's box are merged,
// so a line never starts a new strip inside another. The strip height and
// the spacing offset follow the page's line pitch and letter spacing.
#include "codecs/bilevel/jbig2_text_region.h"

#include <algorithm>

#include "codecs/bilevel/jbig2_integer_encoder.h"
#include "codecs/bilevel/jbig2_refinement_region.h"
#include "codecs/bilevel/jbig2_segments.h"
#include "common/fail.h"

namespace zendry {
namespace {

// Binary insertion into a list ordered by `before` (strict): equal keys go
// beside their first equal found, so the list never needs a sort.
template <class T, class Key>
void InsertOrdered(std::vector<T>* list, const T& r, Key key, bool decreasing) {
  auto before = [&](int32_t a, int32_t b) { return decreasing ? a > b : a < b; };
  const int32_t k = key(r);
  std::vector<T>& v = *list;
  if (v.empty() || !before(key(v.front()), k)) {
    v.insert(v.begin(), r);
    return;
  }
  if (!before(k, key(v.back()))) {
    v.push_back(r);
    return;
  }
  size_t lo = 0, hi = v.size() - 1;
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    const int32_t m = key(v[mid]);
    if (k == m) {
      v.insert(v.begin() + static_cast<ptrdiff_t>(mid), r);
      return;
    }
    if (before(k, m)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const size_t at = before(k, key(v[lo])) ? lo : lo + 1;
  v.insert(v.begin() + static_cast<ptrdiff_t>(at), r);
}

// A line while the page's lines are formed: its box, and its records as
// indices into the page's records (in the line's order, increasing x).
struct LineDraft {
  TextLine line;  // records left empty until the lines are final
  std::vector<int32_t> order;
};

void AddToLine(LineDraft* draft, const std::vector<TextRecord>& records, int32_t index) {
  const TextRecord& r = records[static_cast<size_t>(index)];
  TextLine* line = &draft->line;
  line->x0 = std::min(line->x0, r.x);
  line->y0 = std::min(line->y0, r.y);
  line->x1 = std::max(line->x1, r.x + r.w - 1);
  line->y1 = std::max(line->y1, r.y + r.h - 1);
  const auto x_of = [&records](int32_t i) { return records[static_cast<size_t>(i)].x; };
  InsertOrdered(&draft->order, index, x_of, false);
}

// Rounds towards minus infinity, so that a strip never starts below a line
// that begins above the page.
int32_t FloorDiv(int32_t a, int32_t b) {
  // Division truncates towards zero, so a remainder with differing signs needs one less: -5 / 8
  // gives 0 and becomes -1.
  const int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

bool LayoutTextRegion(const SymbolDictionary& dictionary, const PageSymbols& page,
                      TextRegionLayout* layout, std::string* error,
                      const TextRegionOptions& options) {
  *layout = TextRegionLayout();
  const std::vector<DictionaryEntry>& entries = dictionary.Entries();
  // The page's records are ordered as indices, so that an insertion moves
  // four bytes per record after it rather than the whole record.
  std::vector<TextRecord> made;
  std::vector<int32_t> order;
  made.reserve(page.instances.size());
  order.reserve(page.instances.size());
  const auto height_of = [&made](int32_t i) { return made[static_cast<size_t>(i)].h; };
  const SymbolClassifier* classes = options.refine ? dictionary.Classifier() : nullptr;
  for (const SymbolInstance& instance : page.instances) {
    int32_t parent = 0, dx = 0, dy = 0;
    const bool refined = classes && classes->Refinement(instance.class_index, &parent, &dx, &dy);
    const int32_t symbol = refined ? parent : instance.class_index;
    const int32_t id = dictionary.IdOf(symbol);
    if (id < 0) {
      return Fail(error, "symbol class " + std::to_string(symbol) + " is not in the dictionary");
    }
    const DictionaryEntry& e = entries[static_cast<size_t>(id)];
    TextRecord record{instance.x, instance.y, e.width, e.height, id};
    if (refined) {
      const BiLevelBitmap* reference = dictionary.SymbolBitmap(parent);
      if (!reference || !instance.bitmap) {
        return Fail(error, "symbol class " + std::to_string(parent) + " has no bitmap to refine");
      }
      record.x = instance.x0;
      record.y = instance.y0;
      record.w = instance.bitmap->Width();
      record.h = instance.bitmap->Height();
      record.target = instance.bitmap.get();
      record.reference = reference;
      record.ref_dx = dx;
      record.ref_dy = dy;
    }
    made.push_back(record);
    InsertOrdered(&order, static_cast<int32_t>(made.size() - 1), height_of, true);
  }
  layout->records.reserve(made.size());
  for (const int32_t i : order) layout->records.push_back(made[static_cast<size_t>(i)]);

  // Lines hold their records as indices while they form, so that an
  // insertion moves four bytes per record after it.
  const std::vector<TextRecord>& all = layout->records;
  std::vector<LineDraft> drafts;
  for (size_t i = 0; i < all.size(); ++i) {
    const TextRecord& r = all[i];
    const int32_t bottom = r.y + r.h - 1;
    LineDraft* home = nullptr;
    for (LineDraft& draft : drafts) {
      if (draft.line.band_top <= bottom && r.y <= draft.line.band_bottom) {
        home = &draft;
        break;
      }
    }
    if (home) {
      AddToLine(home, all, static_cast<int32_t>(i));
    } else {
      LineDraft draft;
      draft.line.x0 = r.x;
      draft.line.y0 = draft.line.band_top = r.y;
      draft.line.x1 = r.x + r.w - 1;
      draft.line.y1 = draft.line.band_bottom = bottom;
      draft.order.push_back(static_cast<int32_t>(i));
      drafts.push_back(std::move(draft));
    }
  }

  for (size_t i = 0; i < drafts.size();) {
    bool restart = false;
    for (size_t j = i + 1; j < drafts.size();) {
      LineDraft& a = drafts[i];
      LineDraft& b = drafts[j];
      if (b.line.y0 >= a.line.y0 && a.line.y1 >= b.line.y1) {
        for (const int32_t k : b.order) AddToLine(&a, all, k);
        drafts.erase(drafts.begin() + static_cast<ptrdiff_t>(j));
      } else if (b.line.y0 <= a.line.y0 && b.line.y1 >= a.line.y1) {
        for (const int32_t k : a.order) AddToLine(&b, all, k);
        drafts.erase(drafts.begin() + static_cast<ptrdiff_t>(i));
        restart = true;
        break;
      } else {
        ++j;
      }
    }
    if (!restart) ++i;
  }

  // Stable bubble sort by top: the lines are nearly in order already.
  for (size_t n = drafts.size(); n > 1; --n) {
    bool swapped = false;
    for (size_t k = 1; k < n; ++k) {
      if (drafts[k].line.y0 < drafts[k - 1].line.y0) {
        std::swap(drafts[k], drafts[k - 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }

  std::vector<TextLine>& lines = layout->lines;
  lines.reserve(drafts.size());
  for (LineDraft& draft : drafts) {
    draft.line.records.reserve(draft.order.size());
    for (const int32_t k : draft.order) draft.line.records.push_back(all[static_cast<size_t>(k)]);
    lines.push_back(std::move(draft.line));
  }

  const int32_t records = static_cast<int32_t>(layout->records.size());
  if (records > 0 && !lines.empty()) {
    int32_t pitch_sum = 0;
    for (size_t i = 1; i < lines.size(); ++i) pitch_sum += lines[i].y0 - lines[i - 1].y0;
    layout->pitch = pitch_sum / records;
    int32_t gap_sum = 0;
    for (const TextLine& line : lines) {
      for (size_t k = 1; k < line.records.size(); ++k) {
        const TextRecord& p = line.records[k - 1];
        gap_sum += line.records[k].x - (p.x + p.w - 1);
      }
    }
    layout->spacing = gap_sum / static_cast<int32_t>(lines.size());
  }
  layout->log_strips = layout->pitch < 3 ? 1 : layout->pitch > 4 ? 3 : 2;
  layout->strips = 1 << layout->log_strips;
  layout->ds_offset = std::clamp(layout->spacing, -15, 15);
  return true;
}

uint16_t TextRegionFlags(int32_t log_strips, int32_t ds_offset, const TextRegionOptions& options) {
  uint32_t flags = options.refine ? 2u : 0u;
  flags |= (static_cast<uint32_t>(log_strips) & 3u) << 2;
  flags |= 1u << 4;  // REFCORNER top left
  // Masking keeps the two's complement form: -3 becomes 0x1D. With refinement template 1 and
  // log_strips 2, the whole word is 0xF41A.
  flags |= (static_cast<uint32_t>(ds_offset) & 0x1Fu) << 10;
  if (options.refine && options.refinement_template == 1) flags |= 0x8000u;
  return static_cast<uint16_t>(flags);
}

bool WriteTextRegion(ByteStream* stream, const SymbolDictionary& dictionary,
                     const PageSymbols& page, std::string* error,
                     const TextRegionOptions& options) {
  // These checks and the layout come before the first write, so a failure here leaves the stream
  // untouched.
  if (!stream) return Fail(error, "no stream for the text region");
  if (page.instances.empty()) return Fail(error, "a text region needs symbol instances");
  if (options.refine && RefinementContextCount(options.refinement_template) == 0) {
    return Fail(error, "refinement template must be 0 or 1");
  }
  TextRegionLayout layout;
  if (!LayoutTextRegion(dictionary, page, &layout, error, options)) return false;

  SegmentHeader header;
  header.number = kTextRegionSegment;
  header.type = kImmediateTextRegionType;
  header.page = 1;
  header.referred_to.push_back(kSymbolDictionarySegment);
  if (!WriteSegmentHeader(header, stream)) return Fail(error, "cannot write the text region");
  // Marks where the segment data starts, for the length patched in at the end.
  const size_t header_end = stream->Length();
  WriteRegionSegmentInfo(stream, static_cast<uint32_t>(page.width),
                         static_cast<uint32_t>(page.height));
  stream->PutU16BE(TextRegionFlags(layout.log_strips, layout.ds_offset, options));
  if (options.refine && options.refinement_template == 0) {
    // SBRAT (7.4.3.1.3): both adaptive pixels at their nominal (-1, -1).
    static constexpr uint8_t kSbrat[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    stream->PutBytes(kSbrat, sizeof kSbrat);
  }
  // Equals the number of records coded below: the layout makes one per instance or fails, and
  // merging lines drops none.
  stream->PutU32BE(static_cast<uint32_t>(page.instances.size()));

  IntegerEncoder integers(SymbolCodeLength(dictionary.Size()));
  if (!integers.Start(stream, error)) return false;
  // One set of refinement contexts serves every instance of the region.
  Ref<RefinementRegionCoder> refiner;
  if (options.refine) {
    refiner = MakeRef<RefinementRegionCoder>();
    if (!refiner) return Fail(error, "out of memory for the refinement coder");
    // The refinement coder shares the integers' arithmetic encoder, so both write one interleaved
    // code stream.
    if (!refiner->Setup(integers.Encoder(), options.refinement_template, error)) return false;
  }
  const int32_t strips = layout.strips;
  const int32_t first = FloorDiv(layout.lines.front().y0, strips);
  // The decoder negates this first value. For a top of -5 and 8-row strips, first is -1, 1 is
  // coded and strip_t starts at -8.
  integers.EncodeInteger(IntegerProc::kIadt, -first);
  int32_t strip_t = first * strips;
  int32_t first_s = 0;
  for (const TextLine& line : layout.lines) {
    // Never negative, as the lines are sorted by top and strip_t is never below the current top.
    // It is 0 for the first line and for a line starting in the same strip as the one before; the
    // rows left over go into each record's kIait value.
    const int32_t dt = (line.y0 - strip_t) / strips;
    integers.EncodeInteger(IntegerProc::kIadt, dt);
    strip_t += dt * strips;
    integers.EncodeInteger(IntegerProc::kIafs, line.x0 - first_s);
    first_s = line.x0;
    int32_t cur_s = 0;
    for (size_t k = 0; k < line.records.size(); ++k) {
      const TextRecord& r = line.records[k];
      // The first record needs no gap, because line.x0 is its x and was just coded through kIafs.
      if (k != 0) integers.EncodeInteger(IntegerProc::kIads, r.x - cur_s);
      integers.EncodeInteger(IntegerProc::kIait, r.y - strip_t);
      integers.EncodeSymbolId(static_cast<uint32_t>(r.id));
      if (options.refine) {
        integers.EncodeInteger(IntegerProc::kIari, r.target ? 1 : 0);
        if (r.target) {
          const int32_t rdw = r.w - r.reference->Width();
          const int32_t rdh = r.h - r.reference->Height();
          // Sizes are coded as differences from the symbol, and the offsets below leave out half
          // of them, which the decoder adds back. With rdw = -3 the half is -2, so ref_dx = 1 is
          // coded as 3.
          integers.EncodeInteger(IntegerProc::kIardw, rdw);
          integers.EncodeInteger(IntegerProc::kIardh, rdh);
          // GRREFERENCEDX = ⌊RDW / 2⌋ + RDX (6.4.11.3); >> floors.
          integers.EncodeInteger(IntegerProc::kIardx, r.ref_dx - (rdw >> 1));
          integers.EncodeInteger(IntegerProc::kIardy, r.ref_dy - (rdh >> 1));
          if (!EncodeRefinementRegion(*refiner, *r.target, *r.reference, r.ref_dx, r.ref_dy,
                                      false)) {
            return Fail(error, "cannot code a refined instance");
          }
        }
      }
      // Mirrors the decoder's position after a symbol, plus the offset it adds to the next gap.
      // For x = 10, w = 8 and offset 3 this is 20, so a symbol at 21 is coded as 1.
      cur_s = r.x + r.w - 1 + layout.ds_offset;
    }
    // Ends the strip; without it the decoder would read the next line's strip delta as another
    // gap.
    integers.EncodeOob(IntegerProc::kIads);
  }
  // The flush comes first, since the coder's last bytes belong to the data whose length is
  // patched.
  if (!integers.Flush() || !PatchSegmentDataLength(stream, header_end) || stream->Failed()) {
    return Fail(error, "cannot finish the text region");
  }
  return true;
}

}  // namespace zendry
