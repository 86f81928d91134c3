// MQ encoder: the fixed byte vectors, restarts, and seeded random decision
// sequences decoded by the reference decoder in both termination modes.
#include "codecs/mq/mq_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "annex_e_decoder.h"

namespace zendry {
namespace {

std::vector<uint8_t> Bytes(const ByteStream& s) {
  return {s.Data(), s.Data() + s.Length()};
}

struct Decision {
  uint16_t context;
  uint8_t bit;
};

// Codes the decisions with contexts starting from `initial` (all 0 when
// empty) and returns the bytes.
std::vector<uint8_t> Code(MqEncoder& encoder, const std::vector<Decision>& decisions,
                          size_t context_count, bool end_marker,
                          std::vector<ContextState> initial = {}) {
  Ref<ByteStream> stream = MakeRef<ByteStream>();
  std::vector<ContextState> contexts =
      initial.empty() ? std::vector<ContextState>(context_count, 0) : initial;
  EXPECT_TRUE(encoder.Start(stream.get(), end_marker));
  for (const Decision& d : decisions) encoder.Encode(&contexts[d.context], d.bit);
  EXPECT_TRUE(encoder.Flush());
  return Bytes(*stream);
}

// Decisions over `contexts` contexts, each context with its own skew so
// that states run from balanced to nearly certain.
std::vector<Decision> RandomDecisions(uint32_t seed, size_t count, int contexts) {
  std::mt19937 rng(seed);
  std::vector<double> p_one(contexts);
  std::uniform_real_distribution<double> u(0, 1);
  for (double& p : p_one) {
    const double r = u(rng);
    p = r < 0.3 ? r * r * r : (r < 0.6 ? 1 - (r - 0.3) * (r - 0.3) : u(rng));
  }
  std::uniform_int_distribution<int> pick(0, contexts - 1);
  std::vector<Decision> out(count);
  for (Decision& d : out) {
    d.context = static_cast<uint16_t>(pick(rng));
    d.bit = u(rng) < p_one[d.context] ? 1 : 0;
  }
  return out;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& data,
                            const std::vector<Decision>& decisions, size_t context_count) {
  testing::AnnexEDecoder decoder(data.data(), data.size());
  std::vector<testing::DecoderContext> contexts(context_count);
  std::vector<uint8_t> bits;
  bits.reserve(decisions.size());
  for (const Decision& d : decisions) {
    bits.push_back(static_cast<uint8_t>(decoder.Decode(contexts[d.context])));
  }
  return bits;
}

TEST(MqEncoderTest, FixedVectors) {
  struct Case {
    const char* name;
    bool end_marker;
    int zeros;
    std::vector<uint8_t> bytes;
    int final_context;
  };
  const Case cases[] = {
      {"no decision, end marker", true, 0, {0xFF, 0x7F, 0xFF, 0xAC}, 0},
      {"no decision, plain", false, 0, {0xFF, 0x7F}, 0},
      {"1000 zeros, end marker", true, 1000, {0xAB, 0xFF, 0xAC}, 82},
      {"1000 zeros, plain", false, 1000, {0xAB}, 82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<MqEncoder> encoder = MakeRef<MqEncoder>();
    Ref<ByteStream> stream = MakeRef<ByteStream>();
    ASSERT_TRUE(encoder->Start(stream.get(), c.end_marker));
    ContextState cx = 0;
    for (int i = 0; i < c.zeros; ++i) encoder->Encode(&cx, 0);
    ASSERT_TRUE(encoder->Flush());
    EXPECT_EQ(Bytes(*stream), c.bytes);
    EXPECT_EQ(cx, c.final_context);  // 82: index 41, MPS 0
  }
}

TEST(MqEncoderTest, LpsSuccessorsFoldSwitch) {
  // An LPS in byte 0 (index 0, MPS 0) switches to byte 3 (index 1, MPS 1);
  // one in byte 2 (index 1, MPS 0) goes to byte 12 (index 6, MPS 0).
  Ref<MqEncoder> encoder = MakeRef<MqEncoder>();
  Ref<ByteStream> stream = MakeRef<ByteStream>();
  ASSERT_TRUE(encoder->Start(stream.get(), true));
  ContextState a = 0, b = 2;
  encoder->Encode(&a, 1);
  encoder->Encode(&b, 1);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 12);
  EXPECT_EQ(detail::kMq.qe[93], 0x5601u);  // the last state, MPS 1
}

TEST(MqEncoderTest, RandomSequencesDecodeInBothModes) {
  for (bool end_marker : {true, false}) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(::testing::Message() << "end marker " << end_marker << " seed " << seed);
      const int contexts = seed % 3 == 0 ? 1 : static_cast<int>(seed * 37 % 1024 + 1);
      const size_t count = seed % 5 == 0 ? seed : 2000 + seed * 997;
      const std::vector<Decision> decisions = RandomDecisions(seed, count, contexts);
      Ref<MqEncoder> encoder = MakeRef<MqEncoder>();
      const std::vector<uint8_t> data = Code(*encoder, decisions, contexts, end_marker);
      std::vector<uint8_t> expected;
      for (const Decision& d : decisions) expected.push_back(d.bit);
      ASSERT_EQ(Decode(data, decisions, contexts), expected);

      ASSERT_GE(data.size(), end_marker ? 2u : 1u);
      if (end_marker) {
        EXPECT_EQ(data[data.size() - 2], 0xFF);
        EXPECT_EQ(data.back(), 0xAC);
      } else {
        EXPECT_NE(data.back(), 0xFF);
      }
      // Bit stuffing: inside the code word no FF is followed by a marker code.
      const size_t body = end_marker ? data.size() - 2 : data.size();
      for (size_t i = 0; i + 1 < body; ++i) {
        if (data[i] == 0xFF) {
          ASSERT_LE(data[i + 1], 0x8F) << "at " << i;
        }
      }
    }
  }
}

TEST(MqEncoderTest, RestartMatchesFreshEncoder) {
  const std::vector<Decision> first = RandomDecisions(7, 5000, 64);
  const std::vector<Decision> second = RandomDecisions(8, 3000, 64);
  std::vector<ContextState> start_states(64);
  for (size_t i = 0; i < start_states.size(); ++i) {
    start_states[i] = static_cast<ContextState>(i * 13 % 94);
  }
  for (bool end_marker : {true, false}) {
    Ref<MqEncoder> fresh = MakeRef<MqEncoder>();
    const std::vector<uint8_t> expected = Code(*fresh, second, 64, end_marker, start_states);

    // Restarted after a flushed use (in the other mode), and after a use that
    // was abandoned with registers mid-word.
    Ref<MqEncoder> reused = MakeRef<MqEncoder>();
    Code(*reused, first, 64, !end_marker);
    EXPECT_EQ(Code(*reused, second, 64, end_marker, start_states), expected);

    Ref<MqEncoder> abandoned = MakeRef<MqEncoder>();
    Ref<ByteStream> scratch = MakeRef<ByteStream>();
    ASSERT_TRUE(abandoned->Start(scratch.get(), end_marker));
    std::vector<ContextState> cx(64);
    for (const Decision& d : first) abandoned->Encode(&cx[d.context], d.bit);
    EXPECT_EQ(Code(*abandoned, second, 64, end_marker, start_states), expected);
  }
}

TEST(MqEncoderTest, UnstartedEncoderCodesNothing) {
  Ref<MqEncoder> encoder = MakeRef<MqEncoder>();
  ContextState cx = 0;
  encoder->Encode(&cx, 1);  // no stream: ignored, no crash
  EXPECT_EQ(cx, 0);
  EXPECT_FALSE(encoder->Flush());

  Ref<ByteStream> stream = MakeRef<ByteStream>();
  ASSERT_TRUE(encoder->Start(stream.get(), true));
  EXPECT_FALSE(encoder->Start(nullptr, true));
  EXPECT_FALSE(encoder->IsCoding());
  EXPECT_FALSE(encoder->Flush());
  EXPECT_EQ(stream->RefCountForTesting(), 1);  // the encoder let go of it

  ASSERT_TRUE(encoder->Start(stream.get(), true));
  ASSERT_TRUE(encoder->Flush());
  EXPECT_FALSE(encoder->Flush());  // a second flush writes nothing more
  EXPECT_EQ(stream->Length(), 4u);
}

}  // namespace
}  // namespace zendry
