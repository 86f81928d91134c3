// The segment walk on hand-made streams: the three organisations give the
// same segments, every header form is measured right, a segment of unknown
// length ends where libjbig2dec ends it, damage stops the walk with a
// reason, and a walk resumed where another stood goes on alike.
#include "sources/jbig2/jbig2_segment_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/jbig2/jbig2_stream_index.h"
#include "tests/sources/jbig2/jbig2_fixture.h"

namespace zendry::test {
namespace {

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

struct Walked {
  std::vector<Jbig2SegmentSpan> spans;
  std::vector<Jbig2WalkPosition> before;  // where the walk stood before each
  std::string damage;
};

Walked WalkAll(const std::string& bytes, bool embedded) {
  Walked w;
  Jbig2SegmentWalk walk(Bytes(bytes), bytes.size(), embedded);
  for (;;) {
    const Jbig2WalkPosition here = walk.Position();
    Jbig2SegmentSpan s;
    if (!walk.Next(&s)) break;
    w.spans.push_back(s);
    w.before.push_back(here);
  }
  w.damage = walk.Damage();
  return w;
}

std::string DataOf(const std::string& bytes, const Jbig2SegmentSpan& s) {
  return bytes.substr(s.data, s.data_size);
}

// Page 1: its information, a region referring to a dictionary, its end.
const std::vector<Segment> kPage = {
    {0, 0, 0, "dictionary"},
    PageInfo(1, 1, 16, 8, 0, 0),
    {2, 38, 1, "region bytes", std::string(1, '\0')},
    EndOfPage(3, 1),
};

TEST(Jbig2SegmentWalk, EveryOrganisationGivesTheSameSegments) {
  for (Organisation org :
       {Organisation::kSequential, Organisation::kRandomAccess, Organisation::kEmbedded}) {
    SCOPED_TRACE(static_cast<int>(org));
    const std::string bytes = MakeJbig2(kPage, org);
    const Walked w = WalkAll(bytes, org == Organisation::kEmbedded);
    EXPECT_EQ(w.damage, "");
    ASSERT_EQ(w.spans.size(), kPage.size());  // the end-of-file segment ends the walk
    for (size_t i = 0; i < kPage.size(); ++i) {
      EXPECT_EQ(w.spans[i].number, kPage[i].number);
      EXPECT_EQ(w.spans[i].type, kPage[i].type);
      EXPECT_EQ(w.spans[i].page, kPage[i].page);
      EXPECT_EQ(DataOf(bytes, w.spans[i]), kPage[i].data);
      EXPECT_EQ(w.spans[i].header_size, Header(kPage[i]).size());
    }
    EXPECT_EQ(w.spans[2].ref_count, 1u);
    EXPECT_EQ(bytes[w.spans[2].refs], '\0');
  }
}

// Header forms (T.88 7.2.4 to 7.2.6): the long referred-to count with its
// retention bits, numbers of 1, 2 and 4 bytes by the segment's own number,
// the 4-byte page association.
TEST(Jbig2SegmentWalk, HeaderFormsAreMeasured) {
  struct Case {
    const char* what;
    std::string header;  // through the data length
    uint32_t number;
    uint32_t refs;
    uint8_t ref_size;
    size_t refs_at;
    uint32_t page;
  };
  const std::string len = Be32(3);
  const Case cases[] = {
      {"short count, 1-byte numbers", Be32(9) + "\x26" + "\x40" + "\x01\x02" + "\x05" + len, 9, 2,
       1, 6, 5},
      {"2-byte numbers past 256", Be32(300) + "\x26" + "\x20" + "\x01\x02" + "\x05" + len, 300, 1,
       2, 6, 5},
      {"4-byte numbers past 65536", Be32(70000) + "\x26" + "\x20" + Be32(7) + "\x05" + len, 70000,
       1, 4, 6, 5},
      // Count 9: a 4-byte count, then 2 bytes of retention bits (9 + 1 bits).
      {"long count",
       Be32(10) + "\x26" + Be32(0xE0000009) + std::string(2, '\0') + std::string(9, '\x01') +
           "\x05" + len,
       10, 9, 1, 11, 5},
      {"4-byte page association", Be32(11) + "\x66" + '\0' + Be32(0x01020304) + len, 11, 0, 1, 6,
       0x01020304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = c.header + "abc" + EndOfPage(12, 5).data;
    Jbig2SegmentWalk walk(Bytes(bytes), bytes.size(), true);
    Jbig2SegmentSpan s;
    ASSERT_TRUE(walk.Next(&s)) << walk.Damage();
    EXPECT_EQ(s.number, c.number);
    EXPECT_EQ(s.type, 38);
    EXPECT_EQ(s.ref_count, c.refs);
    EXPECT_EQ(s.ref_size, c.ref_size);
    EXPECT_EQ(s.refs, c.refs_at);
    EXPECT_EQ(s.page, c.page);
    EXPECT_EQ(s.header_size, c.header.size());
    EXPECT_EQ(DataOf(bytes, s), "abc");
    EXPECT_FALSE(walk.Next(&s));
    EXPECT_EQ(walk.Damage(), "");
  }
}

// 7.2.7: an immediate generic region of unknown length ends 4 bytes (its
// row count) after the first end marker at or past byte 18 of its data:
// 0xFF 0xAC for arithmetic coding, 0x00 0x00 for MMR. Without a marker,
// and for any other segment, it takes the rest.
TEST(Jbig2SegmentWalk, UnknownLengthEndsAtTheMarker) {
  // The region information, where an end marker does not count.
  const std::string region_info = std::string(10, '\0') + "\xFF\xAC" + std::string(5, '\0');
  struct Case {
    const char* what;
    uint8_t type;
    std::string data;
    size_t length;
  };
  const std::string arith =
      region_info + '\x00' + std::string(6, '\x11') + "\xFF\xAC" + Be32(8) + "rest";
  const std::string mmr =
      region_info + '\x01' + std::string(4, '\x22') + std::string(2, '\0') + Be32(8);
  const std::string unmarked = region_info + '\x00' + std::string(10, '\x33');
  const Case cases[] = {
      {"arithmetic", 38, arith, arith.size() - 4},
      {"MMR", 38, mmr, mmr.size()},
      {"no marker", 38, unmarked, unmarked.size()},
      {"another type", 39, arith, arith.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes =
        Be32(1) + static_cast<char>(c.type) + '\0' + '\x01' + Be32(0xFFFFFFFF) + c.data;
    const Walked w = WalkAll(bytes, true);
    ASSERT_GE(w.spans.size(), 1u) << w.damage;
    EXPECT_EQ(w.spans[0].data_size, c.length);
  }
  // A random-access file keeps no data after its headers to search.
  std::string file = MakeJbig2({PageInfo(0, 1, 4, 4, 0, 0)}, Organisation::kRandomAccess);
  file.replace(13 + 7, 4, Be32(0xFFFFFFFF));
  EXPECT_EQ(WalkAll(file, false).damage, "segment 0 has no length in a random-access file");
}

TEST(Jbig2SegmentWalk, DamageStopsTheWalkWithAReason) {
  const std::string sequential = MakeJbig2(kPage, Organisation::kSequential);
  std::string bad_count = MakeJbig2(kPage, Organisation::kEmbedded);
  bad_count[5] = '\xA0';  // five referred-to segments in the short form
  std::string random = MakeJbig2(kPage, Organisation::kRandomAccess);
  random.resize(13 + Header(kPage[0]).size() + 3);
  struct Case {
    const char* what;
    std::string bytes;
    bool embedded;
    size_t segments;
    std::string damage;
  };
  const Case cases[] = {
      {"file header cut", sequential.substr(0, 8), false, 0, "the file ends inside its header"},
      {"page count cut", sequential.substr(0, 11), false, 0, "the file ends inside its header"},
      {"header cut", sequential.substr(0, 13 + 5), false, 0,
       "the data ends inside a segment header"},
      {"data cut", sequential.substr(0, 13 + Header(kPage[0]).size() + 4), false, 0,
       "the data ends inside segment 0"},
      {"invalid count", bad_count, true, 0, "segment 0 has an invalid header"},
      {"random-access headers without an end", random, false, 0,
       "the random-access file's segment headers have no end"},
      {"whole", sequential, false, kPage.size(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked w = WalkAll(c.bytes, c.embedded);
    EXPECT_EQ(w.spans.size(), c.segments);
    EXPECT_EQ(w.damage, c.damage);
  }
}

// The page decoder starts runs where the index saw a page begin.
TEST(Jbig2SegmentWalk, AResumedWalkGoesOnAlike) {
  for (Organisation org : {Organisation::kSequential, Organisation::kRandomAccess}) {
    SCOPED_TRACE(static_cast<int>(org));
    std::vector<Segment> two = kPage;
    two.push_back(PageInfo(4, 2, 8, 8, 0, 0));
    two.push_back(EndOfPage(5, 2));
    const std::string bytes = MakeJbig2(two, org);
    const Walked whole = WalkAll(bytes, false);
    ASSERT_EQ(whole.spans.size(), two.size());
    for (size_t k = 0; k < whole.spans.size(); ++k) {
      Jbig2SegmentWalk resumed(Bytes(bytes), bytes.size(), false, whole.before[k]);
      Jbig2SegmentSpan s;
      for (size_t j = k; j < whole.spans.size(); ++j) {
        ASSERT_TRUE(resumed.Next(&s));
        EXPECT_EQ(s.header, whole.spans[j].header);
        EXPECT_EQ(s.data, whole.spans[j].data);
      }
      EXPECT_FALSE(resumed.Next(&s));
    }
  }
}

// Found by fuzzing: a region after an end of page that no page information
// opened has no page to go with; its trouble waits for the next page.
TEST(Jbig2StreamIndex, RegionAfterAnEndOfPageWithoutAPage) {
  const std::string bytes =
      MakeJbig2({EndOfPage(0, 1), {1, 38, 1, std::string(26, '\0'), std::string(1, '\x09')}},
                Organisation::kEmbedded);
  const Jbig2StreamIndex index = IndexJbig2Stream(Bytes(bytes), bytes.size(), true, nullptr, 0);
  EXPECT_TRUE(index.pages.empty());
  EXPECT_EQ(index.refused, "segment 1 refers to segment 9, which is not in the data");
}

}  // namespace
}  // namespace zendry::test
