// The MQ coder's registers and its per-decision step, inline, for loops that
// code millions of decisions (generic regions, JPEG 2000 code-blocks). Such a
// loop copies the registers into a local MqRegisters, codes, and copies them
// back, so that A, C and CT live in machine registers (T.88 E.2, T.800 C.2).
//
// The probability table is held in the combined form of the context byte
// (state index × 2 + MPS): 94 entries, derived at compile time from T.88
// Table E.1, with SWITCH folded into the LPS successor.
#pragma once

#include <array>
#include <cstdint>

#include "common/byte_stream.h"

namespace zendry {

// One adaptive context: (probability state index << 1) | MPS. 0 is the
// initial state of every JBIG2 context.
using ContextState = uint8_t;

namespace detail {

struct MqStateEntry {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t switch_mps;
};

// T.88 Table E.1 (= T.800 Table C.2).
inline constexpr MqStateEntry kMqStandardTable[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

inline constexpr int kMqContextBytes = 94;

struct MqCombinedTables {
  std::array<uint32_t, kMqContextBytes> qe{};
  std::array<uint8_t, kMqContextBytes> next_mps{};
  std::array<uint8_t, kMqContextBytes> next_lps{};
};

constexpr MqCombinedTables MakeMqCombinedTables() {
  MqCombinedTables t;
  for (int cx = 0; cx < kMqContextBytes; ++cx) {
    const MqStateEntry& e = kMqStandardTable[cx >> 1];
    const int mps = cx & 1;
    t.qe[cx] = e.qe;
    t.next_mps[cx] = static_cast<uint8_t>((e.nmps << 1) | mps);
    t.next_lps[cx] = static_cast<uint8_t>((e.nlps << 1) | (mps ^ e.switch_mps));
  }
  return t;
}

inline constexpr MqCombinedTables kMq = MakeMqCombinedTables();

// INITENC leaves BP one before the output; `started` stands for that: the
// byte B holds at the first BYTEOUT is the one in front of the code word and
// is dropped. Hence B = 0 and CT = 12 at the start (T.88 E.2.8).
struct MqRegisters {
  uint32_t a = 0x8000;
  uint32_t c = 0;
  uint32_t ct = 12;
  uint32_t b = 0;
  bool started = false;
  ByteStream* out = nullptr;

  void Put(uint32_t byte) {
    if (started) out->PutByte(static_cast<uint8_t>(byte));
  }

  // T.88 Figure E.7, with bit stuffing after 0xFF.
  void ByteOut() {
    if (b == 0xFF) {
      Put(b);
      b = c >> 20;
      c &= 0xFFFFF;
      ct = 7;
    } else if (c < 0x8000000) {
      Put(b);
      b = c >> 19;
      c &= 0x7FFFF;
      ct = 8;
    } else {
      ++b;
      if (b == 0xFF) {
        c &= 0x7FFFFFF;
        Put(b);
        b = c >> 20;
        c &= 0xFFFFF;
        ct = 7;
      } else {
        Put(b);
        b = c >> 19;
        c &= 0x7FFFF;
        ct = 8;
      }
    }
    started = true;
  }

  // RENORME: A < 0x8000 here. Shifts that do not reach a byte-out are done
  // at once; the standard's one-bit loop runs only across a byte boundary.
  __attribute__((always_inline)) void Renormalise() {
    const uint32_t shift = static_cast<uint32_t>(__builtin_clz(a)) - 16;
    if (shift < ct) {
      a <<= shift;
      c <<= shift;
      ct -= shift;
      return;
    }
    do {
      a <<= 1;
      c <<= 1;
      if (--ct == 0) ByteOut();
    } while ((a & 0x8000) == 0);
  }

  // CODEMPS / CODELPS with the conditional exchange (T.88 E.3.2 to E.3.4).
  __attribute__((always_inline)) void Encode(ContextState* context, uint32_t bit) {
    const uint32_t cx = *context;
    const uint32_t q = kMq.qe[cx];
    a -= q;
    if (bit == (cx & 1)) {
      if (a & 0x8000) {
        c += q;
        return;
      }
      if (a < q) {
        a = q;
      } else {
        c += q;
      }
      *context = kMq.next_mps[cx];
    } else {
      if (a < q) {
        c += q;
      } else {
        a = q;
      }
      *context = kMq.next_lps[cx];
    }
    Renormalise();
  }
};

}  // namespace detail
}  // namespace zendry
