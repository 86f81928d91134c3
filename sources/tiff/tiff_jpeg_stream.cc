// A JPEG page (Compression 7) keeps one abbreviated JPEG stream per strip or
// tile and the tables they share in JPEGTables; the complete stream a PDF
// carries is the tables followed by the strip. It has to show what libtiff
// shows, and the two read colours by different rules: libtiff converts YCbCr
// pages with libjpeg and hands every other page over as the samples stored,
// whatever the stream's markers say, while a PDF reader follows an Adobe
// marker and without one takes three components for YCbCr (readers built on
// libjpeg also let a JFIF marker imply YCbCr, and guess RGB from component
// ids 'R', 'G', 'B'). So the colour markers are rewritten to say what libtiff
// does. Strips join into one frame with restart markers between them (T.81
// B.2.4.4) when each strip is whole rows of MCUs. Unsubsampled, that decodes
// to libtiff's very pixels; subsampled, libjpeg then smooths chroma across a
// strip's border, where libtiff decodes each strip alone, so the rows next to
// a border differ a little (mean well under one level): far closer to the
// source than the second JPEG generation a refusal would cost.
#include "sources/tiff/detail/tiff_jpeg_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/page_image.h"
#include "sources/tiff/detail/tiff_layout.h"

namespace zendry::tiff_detail {
namespace {

constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDri = 0xDD, kRst0 = 0xD0;

uint32_t Be16(const uint8_t* p) {
  return uint32_t{p[0]} << 8 | p[1];
}

bool IsFrameMarker(uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// One marker segment, its marker included.
struct Segment {
  const uint8_t* at = nullptr;
  size_t size = 0;
  uint8_t Code() const { return at[1]; }
  const uint8_t* Body() const { return at + 4; }
  size_t BodySize() const { return size - 4; }
};

bool IsJfif(const Segment& s) {
  return s.Code() == 0xE0 && s.BodySize() >= 5 && std::memcmp(s.Body(), "JFIF", 5) == 0;
}

bool IsAdobe(const Segment& s) {
  return s.Code() == 0xEE && s.BodySize() >= 12 && std::memcmp(s.Body(), "Adobe", 5) == 0;
}

// A stream cut at its first scan: the segments between SOI and SOS, then
// everything from SOS on. JPEGTables ends at EOI, or at its end, with no scan.
struct Interchange {
  std::vector<Segment> header;
  const uint8_t* scan = nullptr;
  size_t scan_size = 0;
};

bool SplitInterchange(const uint8_t* d, size_t n, Interchange* out) {
  if (n < 2 || d[0] != 0xFF || d[1] != kSoi) return false;
  size_t at = 2;
  while (at < n) {
    if (n - at < 2 || d[at] != 0xFF) return false;
    const uint8_t code = d[at + 1];
    if (code == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (code == kEoi) return true;
    if (code == kSoi || code == 0x01 || (code >= kRst0 && code <= kRst0 + 7)) return false;
    if (n - at < 4) return false;
    const size_t length = Be16(d + at + 2);
    if (length < 2 || length > n - at - 2) return false;
    if (code == kSos) {
      out->scan = d + at;
      out->scan_size = n - at;
      return true;
    }
    out->header.push_back({d + at, length + 2});
    at += length + 2;
  }
  return true;
}

// What the segments before the scan say.
struct Markers {
  int frames = 0;
  size_t frame = 0;  // index of the frame segment
  uint32_t width = 0, height = 0, components = 0;
  uint8_t ids[4] = {}, h[4] = {}, v[4] = {};
  bool jfif = false;
  int adobe = -1;  // the Adobe marker's transform; −1 without one
  bool restarts = false;
};

bool ReadMarkers(const std::vector<Segment>& header, Markers* m) {
  for (size_t i = 0; i < header.size(); ++i) {
    const Segment& s = header[i];
    if (IsFrameMarker(s.Code())) {
      const uint8_t* b = s.Body();
      if (s.BodySize() < 6) return false;
      ++m->frames;
      m->frame = i;
      m->height = Be16(b + 1);
      m->width = Be16(b + 3);
      m->components = b[5];
      if (m->components == 0 || m->components > 4 || s.BodySize() < 6 + 3 * m->components) {
        return false;
      }
      for (uint32_t c = 0; c < m->components; ++c) {
        m->ids[c] = b[6 + 3 * c];
        m->h[c] = b[7 + 3 * c] >> 4;
        m->v[c] = b[7 + 3 * c] & 15;
      }
    } else if (IsJfif(s)) {
      m->jfif = true;
    } else if (IsAdobe(s)) {
      m->adobe = s.Body()[11];
    } else if (s.Code() == kDri) {
      m->restarts = true;
    }
  }
  return true;
}

// Where a strip's entropy-coded data ends: at its EOI, with no other marker
// before it (a second scan or a restart would not survive the joining).
bool FindEntropyEnd(const uint8_t* d, size_t n, size_t* end) {
  for (size_t i = 0; i + 1 < n; ++i) {
    if (d[i] != 0xFF) continue;
    const uint8_t code = d[i + 1];
    if (code == 0x00) {
      ++i;
    } else if (code == kEoi) {
      *end = i;
      return true;
    } else if (code != 0xFF) {
      return false;
    }
  }
  return false;
}

struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The stream to emit: SOI, an added Adobe marker, the tables' and the first
// strip's segments (the frame's height rewritten), then one strip's scan as
// it is or several strips' entropy data between restart markers.
struct JpegPlan {
  std::vector<Segment> header;
  size_t frame = 0;
  uint32_t height = 0;
  int add_adobe = -1;  // the transform of an Adobe marker to add; −1 for none
  bool drop_jfif = false;
  bool drop_adobe = false;
  uint32_t restart_interval = 0;  // 0: scans[0] is the whole scan of one strip
  std::vector<Span> scans;        // joined: the first from SOS, the rest entropy data only
};

template <class Put>
void EmitJpeg(const JpegPlan& plan, Put put) {
  static constexpr uint8_t kSoiBytes[] = {0xFF, kSoi};
  static constexpr uint8_t kEoiBytes[] = {0xFF, kEoi};
  put(kSoiBytes, 2);
  if (plan.add_adobe >= 0) {
    // Version 100, no flags, then the transform.
    const uint8_t adobe[16] = {
        0xFF, 0xEE, 0,   14, 'A', 'd', 'o', 'b',
        'e',  0,    100, 0,  0,   0,   0,   static_cast<uint8_t>(plan.add_adobe)};
    put(adobe, sizeof adobe);
  }
  for (size_t i = 0; i < plan.header.size(); ++i) {
    const Segment& s = plan.header[i];
    if ((plan.drop_jfif && IsJfif(s)) || (plan.drop_adobe && IsAdobe(s))) continue;
    if (i != plan.frame) {
      put(s.at, s.size);
      continue;
    }
    const uint8_t height[2] = {static_cast<uint8_t>(plan.height >> 8),
                               static_cast<uint8_t>(plan.height)};
    put(s.at, 5);
    put(height, 2);
    put(s.at + 7, s.size - 7);
  }
  if (plan.restart_interval == 0) {
    put(plan.scans[0].data, plan.scans[0].size);
    return;
  }
  const auto interval = static_cast<uint16_t>(plan.restart_interval);
  const uint8_t dri[6] = {
      0xFF, kDri, 0, 4, static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)};
  put(dri, sizeof dri);
  for (size_t i = 0; i < plan.scans.size(); ++i) {
    if (i > 0) {
      const uint8_t rst[2] = {0xFF, static_cast<uint8_t>(kRst0 + (i - 1) % 8)};
      put(rst, 2);
    }
    put(plan.scans[i].data, plan.scans[i].size);
  }
  put(kEoiBytes, 2);
}

enum class JpegColour { kGrey, kRgb, kYcc, kCmyk };

bool Refuse(std::string* why, const char* reason) {
  *why = reason;
  return false;
}

bool ChooseColour(TIFF* tif, const Layout& l, JpegColour* colour, std::string* why) {
  if (l.extra != 0) return Refuse(why, "the page has extra samples");
  if (!l.has_photometric) return Refuse(why, "the page has no photometric interpretation");
  if (l.photometric == PHOTOMETRIC_MINISBLACK && l.samples == 1) {
    *colour = JpegColour::kGrey;
  } else if (l.photometric == PHOTOMETRIC_RGB && l.samples == 3) {
    *colour = JpegColour::kRgb;
  } else if (l.photometric == PHOTOMETRIC_YCBCR && l.samples == 3) {
    *colour = JpegColour::kYcc;
  } else if (l.photometric == PHOTOMETRIC_SEPARATED && l.samples == 4) {
    uint16_t inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    if (inkset != INKSET_CMYK) return Refuse(why, "the page's inks are not CMYK");
    *colour = JpegColour::kCmyk;
  } else {
    return Refuse(why, "a colour model a PDF cannot be told of");
  }
  return true;
}

bool PlanColour(JpegColour colour, const Markers& m, JpegPlan* plan, std::string* why) {
  switch (colour) {
    case JpegColour::kGrey: return true;
    case JpegColour::kYcc:
      if (m.adobe >= 0 && m.adobe != 1) {
        return Refuse(why, "a YCbCr page whose JPEG says otherwise");
      }
      if (m.adobe < 0 && !m.jfif && m.ids[0] == 'R' && m.ids[1] == 'G' && m.ids[2] == 'B') {
        plan->add_adobe = 1;
      }
      return true;
    case JpegColour::kRgb:
      if (m.adobe > 0) return Refuse(why, "an RGB page whose JPEG says otherwise");
      plan->drop_jfif = true;
      if (m.adobe < 0) plan->add_adobe = 0;
      return true;
    case JpegColour::kCmyk:
      // libtiff reads the samples as plain CMYK, 0 = no ink; an Adobe marker
      // would have them taken for Photoshop's inverted ones.
      if (m.adobe > 0) return Refuse(why, "CMYK stored as YCCK");
      plan->drop_adobe = true;
      return true;
  }
  return false;
}

// The page's YCbCr subsampling for the first component and none for the
// others, as libtiff itself demands of the stream before it decodes.
bool SamplingMatches(TIFF* tif, JpegColour colour, const Markers& m) {
  uint16_t h = 1, v = 1;
  if (colour == JpegColour::kYcc) TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
  for (uint32_t c = 0; c < m.components; ++c) {
    if (m.h[c] != (c == 0 ? h : 1) || m.v[c] != (c == 0 ? v : 1)) return false;
  }
  return true;
}

// The raw bytes of every strip (or the one tile), back to back in *bytes.
bool ReadRawChunks(TIFF* tif, const Layout& l, std::vector<uint8_t>* bytes,
                   std::vector<Span>* chunks, std::string* why) {
  const uint32_t count = l.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (l.tiled && count != 1) return Refuse(why, "the page is in several tiles");
  if (count == 0) return Refuse(why, "the page has no strips");
  // Claimed byte counts are outside input: together they fit in the file.
  const uint64_t file_size = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
  std::vector<uint64_t> sizes(count);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    sizes[i] = TIFFGetStrileByteCount(tif, i);
    if (sizes[i] == 0 || sizes[i] > file_size - total) {
      return Refuse(why, "a strip's size is wrong");
    }
    total += sizes[i];
  }
  if (total > static_cast<uint64_t>(kMaxImageBytes)) return Refuse(why, "the page is too large");
  bytes->resize(total);
  uint8_t* at = bytes->data();
  for (uint32_t i = 0; i < count; ++i) {
    const tmsize_t want = static_cast<tmsize_t>(sizes[i]);
    const tmsize_t got =
        l.tiled ? TIFFReadRawTile(tif, i, at, want) : TIFFReadRawStrip(tif, i, at, want);
    if (got != want) return Refuse(why, "a strip cannot be read");
    chunks->push_back({at, sizes[i]});
    at += sizes[i];
  }
  return true;
}

// A strip's segments and SOS with the frame's height blanked: strips that
// join must agree on every table and component.
std::vector<uint8_t> StripKey(const Interchange& strip, const Markers& m) {
  std::vector<uint8_t> key;
  for (size_t i = 0; i < strip.header.size(); ++i) {
    const Segment& s = strip.header[i];
    const size_t from = key.size();
    key.insert(key.end(), s.at, s.at + s.size);
    if (i == m.frame) key[from + 5] = key[from + 6] = 0;
  }
  key.insert(key.end(), strip.scan, strip.scan + 2 + Be16(strip.scan + 2));
  return key;
}

// Strips 1 to n−1 after strip 0 as restart intervals of one frame.
bool PlanJoinedStrips(const Layout& l, uint32_t rows_per_strip, const std::vector<Span>& chunks,
                      const Interchange& first, const Markers& all, JpegPlan* plan,
                      std::string* why) {
  if (plan->header[all.frame].Code() != 0xC0 && plan->header[all.frame].Code() != 0xC1) {
    return Refuse(why, "only sequential strips join");
  }
  if (all.restarts) return Refuse(why, "strips with restart markers of their own");
  if (Be16(first.scan + 2) < 3 || first.scan[4] != all.components) {
    return Refuse(why, "the strips' scan lacks components");
  }
  // The restart interval counts MCUs, and a scan of one component has
  // one-block MCUs whatever its sampling factors (T.81 A.2.2).
  uint32_t hmax = 1, vmax = 1;
  for (uint32_t c = 0; all.components > 1 && c < all.components; ++c) {
    hmax = std::max<uint32_t>(hmax, all.h[c]);
    vmax = std::max<uint32_t>(vmax, all.v[c]);
  }
  if (rows_per_strip % (8 * vmax) != 0) return Refuse(why, "strips are not whole rows of MCUs");
  const uint64_t interval =
      (uint64_t{l.width} + 8 * hmax - 1) / (8 * hmax) * (rows_per_strip / (8 * vmax));
  if (interval > 0xFFFF || l.height > 0xFFFF) return Refuse(why, "strips too large to join");
  Markers first_markers;
  ReadMarkers(first.header, &first_markers);
  const std::vector<uint8_t> key = StripKey(first, first_markers);
  for (size_t i = 0; i < chunks.size(); ++i) {
    Interchange strip;
    Markers m;
    if (i == 0) {
      strip = first;
      m = first_markers;
    } else if (!SplitInterchange(chunks[i].data, chunks[i].size, &strip) || !strip.scan ||
               !ReadMarkers(strip.header, &m) || m.frames != 1 || StripKey(strip, m) != key) {
      return Refuse(why, "the strips' JPEG headers differ");
    }
    const uint32_t rows =
        std::min(rows_per_strip, l.height - static_cast<uint32_t>(i) * rows_per_strip);
    if (m.height != rows) return Refuse(why, "a strip's frame height is not its rows");
    const size_t sos = 2 + Be16(strip.scan + 2);
    size_t end = 0;
    if (!FindEntropyEnd(strip.scan + sos, strip.scan_size - sos, &end)) {
      return Refuse(why, "a strip's scan does not end cleanly");
    }
    plan->scans.push_back(i == 0 ? Span{strip.scan, sos + end} : Span{strip.scan + sos, end});
  }
  plan->restart_interval = static_cast<uint32_t>(interval);
  return true;
}

}  // namespace

// The page's JPEG stream as one complete interchange, in *out.
bool AssembleJpeg(TIFF* tif, Ref<ByteBlock>* out, std::string* why) {
  const Layout l = ReadLayout(tif);
  if (l.compression != COMPRESSION_JPEG) return Refuse(why, "the page is not JPEG-coded");
  if (l.width == 0 || l.height == 0) return Refuse(why, "the page is empty");
  if (l.bits != 8 || l.format != SAMPLEFORMAT_UINT) return Refuse(why, "samples are not 8-bit");
  if (l.samples > 1 && l.planar != PLANARCONFIG_CONTIG) return Refuse(why, "the page is planar");
  JpegColour colour;
  if (!ChooseColour(tif, l, &colour, why)) return false;
  uint32_t rows_per_strip = l.height;
  if (!l.tiled) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > l.height) rows_per_strip = l.height;
  }
  std::vector<uint8_t> raw;
  std::vector<Span> chunks;
  if (!ReadRawChunks(tif, l, &raw, &chunks, why)) return false;
  if (!l.tiled && chunks.size() != (uint64_t{l.height} + rows_per_strip - 1) / rows_per_strip) {
    return Refuse(why, "strips missing");
  }

  JpegPlan plan;
  Interchange tables, first;
  uint32_t tables_size = 0;
  const void* tables_data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tables_size, &tables_data) && tables_data &&
      tables_size > 0) {
    if (!SplitInterchange(static_cast<const uint8_t*>(tables_data), tables_size, &tables) ||
        tables.scan) {
      return Refuse(why, "the JPEG tables do not parse");
    }
  }
  if (!SplitInterchange(chunks[0].data, chunks[0].size, &first) || !first.scan) {
    return Refuse(why, "the strip's JPEG markers do not parse");
  }
  plan.header = tables.header;
  plan.header.insert(plan.header.end(), first.header.begin(), first.header.end());
  Markers m;
  if (!ReadMarkers(plan.header, &m) || m.frames != 1) {
    return Refuse(why, "the JPEG frame is unusual");
  }
  if (m.components != l.samples) return Refuse(why, "the JPEG's components are not the page's");
  if (m.width != l.width) return Refuse(why, "the JPEG frame's width is not the page's");
  if (!SamplingMatches(tif, colour, m)) return Refuse(why, "the JPEG's sampling is not the page's");
  if (!PlanColour(colour, m, &plan, why)) return false;
  plan.frame = m.frame;
  plan.height = l.height;
  if (chunks.size() == 1) {
    // A frame padded to whole blocks would show rows the page does not have.
    if (m.height != l.height) return Refuse(why, "the JPEG frame's height is not the page's");
    plan.scans.push_back({first.scan, first.scan_size});
  } else if (!PlanJoinedStrips(l, rows_per_strip, chunks, first, m, &plan, why)) {
    return false;
  }

  size_t size = 0;
  EmitJpeg(plan, [&](const uint8_t*, size_t n) { size += n; });
  Ref<FixedByteBlock> block = FixedByteBlock::Create(size);
  if (!block || !block->HasData()) return Refuse(why, "out of memory for the JPEG");
  uint8_t* at = block->MutableData();
  EmitJpeg(plan, [&](const uint8_t* p, size_t n) {
    std::memcpy(at, p, n);
    at += n;
  });
  *out = std::move(block);
  return true;
}

}  // namespace zendry::tiff_detail
